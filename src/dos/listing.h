#pragma once
// Internal to the name model: the kept listings of host directories. A listing
// holds every entry a directory shows to DOS with its 8.3 name, compactly,
// indexed by shown name and by host name, and stays exact while the directory
// changes: a watched directory's changes (ours and other processes') are put
// into its listing in place; one that cannot be watched is checked by a stat.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dos/layer.h"

constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

// An open-addressed table of entry numbers; the keys are read from the entries.
struct name_index {
    std::vector<std::uint32_t> slots;
    std::size_t count = 0;
};

constexpr std::uint8_t ENTRY_DIRECTORY = 0x01;
constexpr std::uint8_t ENTRY_LINK = 0x02;  // its target may change unseen: look again before use
constexpr std::uint8_t ENTRY_GONE = 0x04;  // removed from the directory; its number stays taken

// One host entry: where its host name lies in the name store, and its shown name.
struct listing_entry {
    std::uint32_t host_at;
    std::uint16_t host_length;
    std::uint8_t flags;
    std::uint8_t dos_length;
    char dos_name[12];
};

// A growing array of plain records in one block of the C heap. A big block
// is mapped alone, and realloc moves its pages rather than copying them: a
// listing of a huge directory grows without a second copy of itself beside it.
template <class T>
class record_array {
   public:
    record_array() = default;
    record_array(const record_array& other) { append(other.data_, other.size_); }
    record_array& operator=(const record_array& other) {
        if (this != &other) {
            size_ = 0;
            append(other.data_, other.size_);
        }
        return *this;
    }
    ~record_array() { std::free(data_); }

    T& operator[](std::size_t at) { return data_[at]; }
    const T& operator[](std::size_t at) const { return data_[at]; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    void append(const T* records, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > capacity_) {
            // Records of this very array move with it.
            const bool own = data_ != nullptr && records >= data_ && records < data_ + size_;
            const std::size_t at = own ? static_cast<std::size_t>(records - data_) : 0;
            resize_block(std::max(size_ + count, capacity_ * 2));
            if (own) records = data_ + at;
        }
        std::memcpy(static_cast<void*>(data_ + size_), records, count * sizeof(T));
        size_ += count;
    }
    void push_back(const T& record) { append(&record, 1); }
    void shrink_to_fit() {
        if (capacity_ > size_) resize_block(size_);
    }

   private:
    void resize_block(std::size_t count) {
        if (count == 0) {
            std::free(data_);
            data_ = nullptr;
        } else {
            void* block = std::realloc(static_cast<void*>(data_), count * sizeof(T));
            if (block == nullptr) throw std::bad_alloc();
            data_ = static_cast<T*>(block);
        }
        capacity_ = count;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Entry numbers in host-name byte order, as one consistent snapshot.
using listing_order = std::vector<std::uint32_t>;

// Counts the listings in being, kept or held by a search (for tests).
struct listing_tally {
    listing_tally();
    listing_tally(const listing_tally&);
    listing_tally& operator=(const listing_tally&) = default;
    ~listing_tally();
};

struct directory_listing {
    record_array<listing_entry> entries;  // read order, then added ones; removed ones marked gone
    record_array<char> host_names;        // every entry's host name, back to back
    name_index by_dos_name;               // live entries by shown name
    // Live entries by host name upper-cased: made when first looked in, as a
    // directory that is only listed needs none.
    mutable name_index by_upper_host;
    mutable bool host_indexed = false;
    std::shared_ptr<const listing_order> order;  // entries below `ordered`, gone ones included
    std::size_t ordered = 0;
    std::vector<std::string> contested;  // names not given that some entry wanted and found taken
    dev_t device = 0;  // the directory's identity: the names once given in it are kept by it
    ino_t inode = 0;
    std::size_t live = 0;
    std::size_t gone = 0;
    // Whether the entries have their shown names: given when first needed, as
    // a look-up of a name without '~' can do without them.
    bool named = false;
    listing_tally tally;
};

// The listing of a host directory as the directory is now; a missing or
// unreadable directory lists empty. Look-ups through it are exact until the
// next call of any listing function.
// known: a stat of the directory just made, if any, spares another.
std::shared_ptr<directory_listing> listing_of(const std::string& host_dir,
                                              const struct stat* known = nullptr);

std::string_view host_name_of(const directory_listing& listing, const listing_entry& entry);
inline std::string_view dos_name_of(const listing_entry& entry) {
    return {entry.dos_name, entry.dos_length};
}
// Keeps an entry's shown name with it for the rest of the run: called where the
// name is handed out (a search delivers it, a look-up by it succeeds).
void note_shown(const directory_listing& listing, const listing_entry& entry);
// Gives the entries their shown names unless they have them.
void name_entries(directory_listing& listing);
// The live entry a DOS name names: its shown name in any case, else its host
// name exactly, else its host name in any case (the first in byte order); nullptr when none.
// Changes the listing: it may name its entries, and notes a shown name it finds as handed out.
const listing_entry* find_in_listing(directory_listing& listing, std::string_view name);
// The live entry of a host name exactly; nullptr when none.
const listing_entry* find_host_name(const directory_listing& listing, std::string_view host_name);
// The live and gone entries in host-name byte order; later changes of the
// listing leave the snapshot as it is. Kept in the listing for the next call.
std::shared_ptr<const listing_order> ordered_entries(directory_listing& listing);

// Whether some directory keeps the 8.3 name (upper case) for a host entry not
// called exactly that, so that a host entry of that very name may show by an
// alias: a stat of the name alone cannot say what the name names then.
bool name_kept_for_another(std::string_view dos_name);

// Forgets the names given in one directory (it was removed), or in every one (a new start).
void forget_names_given_in(dev_t device, ino_t inode);
void forget_given_names();

// How many bytes the kept listings hold (for tests and benchmarks).
std::size_t kept_listing_bytes();
// How many listings are in being: kept, or held by a search or a caller (for tests).
std::size_t listings_in_being();
// The listing a fresh read of a directory gives, the kept ones left as they are (for tests).
std::vector<dos_dir_entry> fresh_listing(const std::string& host_dir);
