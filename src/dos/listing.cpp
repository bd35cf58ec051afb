// The kept listings of host directories: read once, indexed by name, kept
// exact while their directories change, and bounded in total size.
#include "dos/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "dos/host.h"
#include "dos/layer.h"
#include "dos/names_paths.h"

namespace {

// ---- Name indexes ------------------------------------------------------------
//
// Linear probing over entry numbers; a removal shifts the rest of its run back,
// so a look-up never has to step over tombstones.

constexpr std::size_t SMALLEST_INDEX = 16;
constexpr std::uint64_t LOW_BITS = 0x0101010101010101ull;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;

// Eight bytes with their ASCII letters in upper case, every other byte as it is.
std::uint64_t upper_word(std::uint64_t word) {
    const std::uint64_t low = word & ~HIGH_BITS;
    const std::uint64_t from_a = low + (0x80 - 'a') * LOW_BITS;      // top bit: at least 'a'
    const std::uint64_t past_z = low + (0x80 - 'z' - 1) * LOW_BITS;  // top bit: past 'z'
    const std::uint64_t letters = from_a & ~past_z & ~word & HIGH_BITS;
    return word - (letters >> 2);
}

// A hash of a name in any case, eight bytes a step: the names of a big
// directory are long, and every one is hashed when it is indexed.
std::uint32_t name_hash(std::string_view text) {
    constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = text.size() * MIX;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        hash = (hash ^ upper_word(word)) * MIX;
        hash ^= hash >> 29;
    }
    if (const std::size_t rest = text.size() - at; rest != 0) {
        // The last bytes as the low ones of a word: from the word that ends
        // the name when it has one, shifted past the bytes already taken.
        std::uint64_t word = 0;
        if (std::endian::native == std::endian::little && text.size() >= 8) {
            std::memcpy(&word, text.data() + text.size() - 8, 8);
            word >>= 8 * (8 - rest);
        } else {
            for (std::size_t i = 0; i < rest; ++i)
                word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + i]))
                        << (8 * i);
        }
        hash = (hash ^ upper_word(word)) * MIX;
        hash ^= hash >> 29;
    }
    return static_cast<std::uint32_t>(hash >> 32);
}

void place(name_index& index, std::uint32_t hash, std::uint32_t value) {
    const std::size_t mask = index.slots.size() - 1;
    std::size_t at = hash & mask;
    while (index.slots[at] != NO_ENTRY) at = (at + 1) & mask;
    index.slots[at] = value;
}

// Adds a value whose hash is known; hash_of gives the others' when the index grows.
template <class HashOf>
void index_insert(name_index& index, std::uint32_t value, std::uint32_t hash,
                  const HashOf& hash_of) {
    // At most half full: runs stay short.
    if ((index.count + 1) * 2 > index.slots.size()) {
        std::vector<std::uint32_t> old(std::max(SMALLEST_INDEX, index.slots.size() * 2), NO_ENTRY);
        old.swap(index.slots);
        for (std::uint32_t held : old)
            if (held != NO_ENTRY) place(index, hash_of(held), held);
    }
    place(index, hash, value);
    ++index.count;
}

template <class HashOf>
void index_insert(name_index& index, std::uint32_t value, const HashOf& hash_of) {
    index_insert(index, value, hash_of(value), hash_of);
}

template <class HashOf>
void index_erase(name_index& index, std::uint32_t value, const HashOf& hash_of) {
    if (index.slots.empty()) return;
    const std::size_t mask = index.slots.size() - 1;
    std::size_t hole = hash_of(value) & mask;
    while (index.slots[hole] != value) {
        if (index.slots[hole] == NO_ENTRY) return;
        hole = (hole + 1) & mask;
    }
    for (std::size_t next = (hole + 1) & mask; index.slots[next] != NO_ENTRY;
         next = (next + 1) & mask) {
        // A value whose home lies cyclically after the hole, up to where it is, stays.
        const std::size_t home = hash_of(index.slots[next]) & mask;
        const bool stays =
            hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        index.slots[hole] = index.slots[next];
        hole = next;
    }
    index.slots[hole] = NO_ENTRY;
    --index.count;
}

// Calls visit with every value on the run a hash starts, until visit returns true.
template <class Visit>
void index_visit(const name_index& index, std::uint32_t hash, const Visit& visit) {
    if (index.slots.empty()) return;
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t at = hash & mask; index.slots[at] != NO_ENTRY; at = (at + 1) & mask)
        if (visit(index.slots[at])) return;
}

// ---- Names once given ---------------------------------------------------------
//
// A shown name, once handed out (a search delivered it, or a command was given
// it), stays with its host name for the rest of the run whatever comes and
// goes, and is never given to another host name of that directory, even after
// its holder has gone: the table may still show it, and a command given that
// name must reach that file or none. The names given are kept per directory
// (device and inode), apart from the kept listings, which may be dropped and
// read again. Names never handed out are only what a fresh numbering gives, so
// a directory of many thousands of names keeps records only of those seen. A
// host name that shows as itself (an 8.3 name in upper case) holds its name
// without a record while it is there, and is recorded when it goes.

constexpr std::uint64_t FNV64_OFFSET = 14695981039346656037ull;
constexpr std::uint64_t FNV64_PRIME = 1099511628211ull;

std::uint64_t exact_hash(std::string_view text) {
    std::uint64_t hash = FNV64_OFFSET;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= FNV64_PRIME;
    }
    return hash;
}

// Open-addressed 64-bit keys, 0 never a key; at most half full.
struct key_table {
    std::vector<std::uint64_t> slots;
    std::size_t count = 0;

    // The slot of a key whose top 32 bits are top, or of the first empty one.
    std::size_t slot_of(std::uint32_t top) const {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = (top * 0x9E3779B9u) & mask;
        while (slots[at] != 0 && static_cast<std::uint32_t>(slots[at] >> 32) != top)
            at = (at + 1) & mask;
        return at;
    }
    // The key whose top 32 bits are top; 0 when none.
    std::uint64_t find(std::uint32_t top) const { return slots.empty() ? 0 : slots[slot_of(top)]; }
    void insert(std::uint64_t key) {
        if ((count + 1) * 2 > slots.size()) {
            std::vector<std::uint64_t> old(std::max(SMALLEST_INDEX, slots.size() * 2), 0);
            old.swap(slots);
            for (std::uint64_t held : old)
                if (held != 0) slots[slot_of(static_cast<std::uint32_t>(held >> 32))] = held;
        }
        // A key already there stays: a name once given is not given again.
        std::uint64_t& slot = slots[slot_of(static_cast<std::uint32_t>(key >> 32))];
        if (slot != 0) return;
        slot = key;
        ++count;
    }
};

// The names given in one directory.
struct given_names {
    key_table holders;  // shown-name key << 32 | holder's host-name key
    // The alias digit of each host name that did not get the first name it
    // wanted (its 8.3 name, or its alias ~1), by its 64-bit host-name key.
    std::unordered_map<std::uint64_t, unsigned> later_choices;
};

std::map<std::pair<dev_t, ino_t>, given_names> names_given;
// The keys of 8.3 names (no '~') some directory keeps for a host name not called exactly that.
key_table names_kept_for_others;

std::uint32_t name_key(std::string_view dos_name) {
    const auto key = static_cast<std::uint32_t>(exact_hash(dos_name));
    return key != 0 ? key : 1;
}

std::uint32_t host_key(std::string_view host_name) {
    return static_cast<std::uint32_t>(exact_hash(host_name) >> 32);
}

given_names* given_in(const directory_listing& listing) {
    const auto found = names_given.find({listing.device, listing.inode});
    return found != names_given.end() ? &found->second : nullptr;
}

given_names& given_in_new(const directory_listing& listing) {
    return names_given[{listing.device, listing.inode}];
}

// The name a host name wants at its n-th choice: 0 its own 8.3 name, then its aliases.
std::string choice_of(std::string_view host_name, unsigned n) {
    return n == 0 ? ascii_upper_string(host_name) : make_alias(host_name, n);
}

// Keeps a name given to a host name at its n-th choice.
// Keeps a name for a host name: no other host name of the directory gets it,
// and a stat of the name alone no longer stands for a look-up of it.
given_names& keep_name(const directory_listing& listing, std::string_view dos_name,
                       std::string_view host_name) {
    given_names& given = given_in_new(listing);
    given.holders.insert(static_cast<std::uint64_t>(name_key(dos_name)) << 32 |
                         host_key(host_name));
    if (dos_name.find('~') == std::string_view::npos)
        names_kept_for_others.insert(exact_hash(dos_name) | 1);
    return given;
}

// Keeps a name given to a host name at its n-th choice.
void record_given(const directory_listing& listing, std::string_view dos_name,
                  std::string_view host_name, unsigned n) {
    if (n == 0 && host_name == dos_name) return;  // holds its own name while it is there
    given_names& given = keep_name(listing, dos_name, host_name);
    if (n != (is_83_name(host_name) ? 0u : 1u)) given.later_choices[exact_hash(host_name)] = n;
}

// Whether a name was given to a host name.
bool is_given_to(const given_names* given, std::string_view dos_name, std::string_view host_name) {
    return given != nullptr &&
           given->holders.find(name_key(dos_name)) ==
               (static_cast<std::uint64_t>(name_key(dos_name)) << 32 | host_key(host_name));
}

// Whether a name was given to anyone.
bool is_given(const given_names* given, std::string_view dos_name) {
    return given != nullptr && given->holders.find(name_key(dos_name)) != 0;
}

// ---- Shown names ---------------------------------------------------------------
//
// Names given before are kept (above). Of the rest, real 8.3 names come first:
// in byte order, the first of a case-collision group takes the name; every
// other entry takes the lowest alias digit free, bumped in byte order, so
// that names not given are a function of the directory's names and the
// names given.

std::string_view host_of(const directory_listing& listing, std::uint32_t number) {
    return host_name_of(listing, listing.entries[number]);
}

std::uint32_t hash_dos(const directory_listing& listing, std::uint32_t number) {
    return name_hash(dos_name_of(listing.entries[number]));
}

std::uint32_t hash_host(const directory_listing& listing, std::uint32_t number) {
    return name_hash(host_of(listing, number));
}

// The live entry showing as a name (of that hash); NO_ENTRY when none does.
std::uint32_t holder_of(const directory_listing& listing, std::string_view dos_name,
                        std::uint32_t hash) {
    std::uint32_t found = NO_ENTRY;
    index_visit(listing.by_dos_name, hash, [&](std::uint32_t number) {
        if (dos_name_of(listing.entries[number]) != dos_name) return false;
        found = number;
        return true;
    });
    return found;
}

std::uint32_t holder_of(const directory_listing& listing, std::string_view dos_name) {
    return holder_of(listing, dos_name, name_hash(dos_name));
}

// Shows an entry as a name (of that hash: the look-up for a holder before has made it).
void show_as(directory_listing& listing, std::uint32_t number, std::string_view dos_name,
             std::uint32_t hash) {
    listing_entry& entry = listing.entries[number];
    entry.dos_length = static_cast<std::uint8_t>(std::min(dos_name.size(), sizeof entry.dos_name));
    std::memcpy(entry.dos_name, dos_name.data(), entry.dos_length);
    if (entry.dos_length != dos_name.size()) hash = hash_dos(listing, number);
    index_insert(listing.by_dos_name, number, hash,
                 [&](std::uint32_t held) { return hash_dos(listing, held); });
}

void show_as(directory_listing& listing, std::uint32_t number, std::string_view dos_name) {
    show_as(listing, number, dos_name, name_hash(dos_name));
}

// Contested names are gathered as they come and put in order (once each) when
// the numbering is done: a big directory contests thousands.
void note_contested(directory_listing& listing, std::string_view dos_name) {
    listing.contested.emplace_back(dos_name);
}

void settle_contested(directory_listing& listing) {
    std::vector<std::string>& contested = listing.contested;
    std::sort(contested.begin(), contested.end());
    contested.erase(std::unique(contested.begin(), contested.end()), contested.end());
}

bool is_contested(const directory_listing& listing, std::string_view dos_name) {
    return std::binary_search(listing.contested.begin(), listing.contested.end(), dos_name);
}

// Whether a host name may show as a name: the name was given to it, or to no
// one and no live entry shows as it.
bool may_show(const directory_listing& listing, const given_names* given, std::string_view dos_name,
              std::string_view host_name) {
    if (given != nullptr) {
        if (const std::uint64_t held = given->holders.find(name_key(dos_name)); held != 0)
            return static_cast<std::uint32_t>(held) == host_key(host_name);
    }
    return holder_of(listing, dos_name) == NO_ENTRY;
}

// Whether a host name was given a later choice before (a name other than the first it wanted).
bool has_later_choice(const given_names* given, std::string_view host) {
    return given != nullptr && !given->later_choices.empty() &&
           given->later_choices.count(exact_hash(host)) != 0;
}

// Gives an entry the later choice given to it before; false when none was.
bool show_later_choice(directory_listing& listing, std::uint32_t number, const given_names* given,
                       std::string_view host) {
    if (given == nullptr || given->later_choices.empty()) return false;
    const auto kept = given->later_choices.find(exact_hash(host));
    if (kept == given->later_choices.end()) return false;
    show_as(listing, number, choice_of(host, kept->second));
    return true;
}

// Takes a shown name back from an entry.
void unshow(directory_listing& listing, std::uint32_t number) {
    index_erase(listing.by_dos_name, number,
                [&](std::uint32_t held) { return hash_dos(listing, held); });
    listing.entries[number].dos_length = 0;
}

// How many entries are named together, their names made before any is looked up.
constexpr std::size_t NAMING_BATCH = 32;

// The name an entry wants at its first choice, and the hash it is indexed by.
struct wanted_name {
    std::uint32_t number;
    std::uint32_t hash;
    std::string name;
};

// Whether a name an entry wants was given before: then nobody else may take
// it, and the entry shows it when it was given to the entry's host name.
bool take_if_given(directory_listing& listing, const wanted_name& wanted,
                   const given_names* given) {
    if (!is_given(given, wanted.name)) return false;
    if (is_given_to(given, wanted.name, host_of(listing, wanted.number)))
        show_as(listing, wanted.number, wanted.name, wanted.hash);
    return true;
}

// Whether an entry wants its own 8.3 name: it has one, and was given no later choice before.
bool wants_own_name(const directory_listing& listing, std::uint32_t number,
                    const given_names* given) {
    const std::string_view host = host_of(listing, number);
    return is_83_name(host) && !has_later_choice(given, host);
}

// Gives an entry its own 8.3 name unless it cannot have it, visited in any
// order: of a case group the first in byte order takes the name, from a
// later one that took it before.
void show_own_name(directory_listing& listing, const wanted_name& wanted,
                   const given_names* given) {
    if (take_if_given(listing, wanted, given)) return;
    const std::string_view host = host_of(listing, wanted.number);
    const std::uint32_t holder = holder_of(listing, wanted.name, wanted.hash);
    if (holder != NO_ENTRY) {
        note_contested(listing, wanted.name);
        if (host_of(listing, holder) < host) return;
        unshow(listing, holder);
    }
    show_as(listing, wanted.number, wanted.name, wanted.hash);
}

// Gives an entry the alias given to it before, else the lowest one free.
void show_alias(directory_listing& listing, std::uint32_t number, const given_names* given) {
    const std::string_view host = host_of(listing, number);
    if (show_later_choice(listing, number, given, host)) return;
    for (unsigned n = 1;; ++n) {
        const std::string alias = make_alias(host, n);
        if (may_show(listing, given, alias, host)) {
            show_as(listing, number, alias);
            return;
        }
        if (!is_given(given, alias)) note_contested(listing, alias);
    }
}

// Marks of the numbering, on entries while it runs: a first alias taken
// before the byte order is known, and one that another entry wants too.
constexpr std::uint8_t ENTRY_FIRST_ALIAS = 0x40;
constexpr std::uint8_t ENTRY_WANTED_TWICE = 0x80;

// Whether an entry wants its first alias: it was given no later choice before.
bool wants_first_alias(const directory_listing& listing, std::uint32_t number,
                       const given_names* given) {
    return !has_later_choice(given, host_of(listing, number));
}

// Gives an entry its first alias when no other entry can have it. An alias
// ending in "~1" equals no alias of a later choice, so only the first
// aliases of other entries, the own names and the names given compete for
// it: an entry whose first alias another wants too is left (with that one)
// for the numbering in byte order.
void show_first_alias(directory_listing& listing, const wanted_name& wanted,
                      const given_names* given) {
    if (take_if_given(listing, wanted, given)) return;
    const std::uint32_t holder = holder_of(listing, wanted.name, wanted.hash);
    if (holder == NO_ENTRY) {
        show_as(listing, wanted.number, wanted.name, wanted.hash);
        listing.entries[wanted.number].flags |= ENTRY_FIRST_ALIAS;
        return;
    }
    note_contested(listing, wanted.name);
    if ((listing.entries[holder].flags & ENTRY_FIRST_ALIAS) != 0)
        listing.entries[holder].flags |= ENTRY_WANTED_TWICE;
}

// Visits the entries in the order they are kept: wants(number) says whether
// an entry wants a name, name(batch, count) makes the names a batch of them
// want, take(wanted) gives each. The names are made a batch ahead of their
// look-ups, and the index slots they land on fetched meanwhile: in a big
// directory each look-up would wait for memory.
template <class Wants, class Name, class Take>
void in_batches(directory_listing& listing, const Wants& wants, const Name& name,
                const Take& take) {
    std::array<wanted_name, NAMING_BATCH> batch;
    const auto count = static_cast<std::uint32_t>(listing.entries.size());
    for (std::uint32_t number = 0; number < count;) {
        std::size_t made = 0;
        for (; number < count && made < NAMING_BATCH; ++number)
            if (wants(number)) batch[made++].number = number;
        name(batch.data(), made);
        const std::vector<std::uint32_t>& slots = listing.by_dos_name.slots;
        for (std::size_t i = 0; i < made; ++i) {
            batch[i].hash = name_hash(batch[i].name);
            __builtin_prefetch(&slots[batch[i].hash & (slots.size() - 1)]);
        }
        for (std::size_t i = 0; i < made; ++i) take(batch[i]);
    }
}

// Gives each entry of a batch its own 8.3 name, upper-cased, to want.
void name_own(const directory_listing& listing, wanted_name* batch, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        batch[i].name = ascii_upper_string(host_of(listing, batch[i].number));
}

// Gives each entry of a batch its first alias to want, their hashes made side by side.
void name_first_aliases(const directory_listing& listing, wanted_name* batch, std::size_t count) {
    std::array<std::string_view, NAMING_BATCH> hosts;
    std::array<std::uint32_t, NAMING_BATCH> hashes;
    for (std::size_t i = 0; i < count; ++i) hosts[i] = host_of(listing, batch[i].number);
    alias_hashes(hosts.data(), count, hashes.data());
    for (std::size_t i = 0; i < count; ++i) batch[i].name = make_alias(hosts[i], 1, hashes[i]);
}

// Gives every live entry its shown name: the name the numbering in byte
// order gives it. What no other entry competes for is given in the order
// the entries are kept, which reads their names one after another.
void assign_all(directory_listing& listing) {
    const std::shared_ptr<const listing_order> order = ordered_entries(listing);
    listing.by_dos_name.slots.assign(std::max(SMALLEST_INDEX, std::bit_ceil(listing.live * 2 + 1)),
                                     NO_ENTRY);
    listing.by_dos_name.count = 0;
    listing.contested.clear();
    listing.named = true;
    const given_names* given = given_in(listing);
    const auto number_count = static_cast<std::uint32_t>(listing.entries.size());
    for (listing_entry& entry : listing.entries) entry.dos_length = 0;
    in_batches(
        listing,
        [&](std::uint32_t number) {
            return (listing.entries[number].flags & ENTRY_GONE) == 0 &&
                   wants_own_name(listing, number, given);
        },
        [&](wanted_name* batch, std::size_t count) { name_own(listing, batch, count); },
        [&](const wanted_name& wanted) { show_own_name(listing, wanted, given); });
    in_batches(
        listing,
        [&](std::uint32_t number) {
            const listing_entry& entry = listing.entries[number];
            return (entry.flags & ENTRY_GONE) == 0 && entry.dos_length == 0 &&
                   wants_first_alias(listing, number, given);
        },
        [&](wanted_name* batch, std::size_t count) { name_first_aliases(listing, batch, count); },
        [&](const wanted_name& wanted) { show_first_alias(listing, wanted, given); });
    for (std::uint32_t number = 0; number < number_count; ++number) {
        listing_entry& entry = listing.entries[number];
        if ((entry.flags & ENTRY_WANTED_TWICE) != 0) unshow(listing, number);
        entry.flags &= static_cast<std::uint8_t>(~(ENTRY_FIRST_ALIAS | ENTRY_WANTED_TWICE));
    }
    for (std::uint32_t number : *order) {
        const listing_entry& entry = listing.entries[number];
        if ((entry.flags & ENTRY_GONE) == 0 && entry.dos_length == 0)
            show_alias(listing, number, given);
    }
    settle_contested(listing);
}

// Gives an entry just added the name a fresh numbering would give it, when
// that changes no other entry's name; false when it would (number all then).
// A name given keeps its holder against anyone.
bool assign_added(directory_listing& listing, std::uint32_t number) {
    const std::string_view host = host_of(listing, number);
    const given_names* given = given_in(listing);
    if (show_later_choice(listing, number, given, host)) return true;
    // Whether the live holder of a name keeps it against the new entry: a
    // name given, a real name (real names go first), an alias that comes first.
    const auto holder_keeps = [&](std::uint32_t holder, std::string_view dos_name) {
        const std::string_view held = host_of(listing, holder);
        return is_given_to(given, dos_name, held) || ascii_iequal(held, dos_name) || held < host;
    };
    // Tries one name: 1 shown, 0 to try the next, -1 when the numbering must start afresh.
    const auto try_name = [&](const std::string& dos_name, bool real) {
        if (is_given(given, dos_name)) {
            if (!is_given_to(given, dos_name, host)) return 0;
            show_as(listing, number, dos_name);
            return 1;
        }
        const std::uint32_t holder = holder_of(listing, dos_name);
        if (holder == NO_ENTRY) {
            show_as(listing, number, dos_name);
            return 1;
        }
        // An earlier entry of its case group keeps a real name; anything else would lose it.
        const bool keeps = real ? ascii_iequal(host_of(listing, holder), dos_name) &&
                                      (is_given_to(given, dos_name, host_of(listing, holder)) ||
                                       host_of(listing, holder) < host)
                                : holder_keeps(holder, dos_name);
        if (!keeps) return -1;
        note_contested(listing, dos_name);
        return 0;
    };
    if (is_83_name(host)) {
        const int own = try_name(ascii_upper_string(host), true);
        if (own != 0) return own > 0;
    }
    for (unsigned n = 1;; ++n) {
        const int alias = try_name(make_alias(host, n), false);
        if (alias != 0) return alias > 0;
    }
}

// ---- Reading and changing listings ---------------------------------------------

struct dir_closer {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::size_t directory_reads = 0;

// How a host entry shows: ENTRY_* flags, or false when it is not shown (FIFOs,
// sockets and devices could hang a command; broken links lead nowhere).
bool shown_kind(int dir_fd, const char* name, unsigned char type, std::uint8_t& flags) {
    flags = 0;
    if (type == DT_REG) return true;
    if (type == DT_DIR) {
        flags = ENTRY_DIRECTORY;
        return true;
    }
    if (type != DT_LNK && type != DT_UNKNOWN) return false;
    // Links are followed; an entry of unknown type is looked at like one.
    struct stat info {};
    if (fstatat(dir_fd, name, &info, 0) != 0) return false;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return false;
    flags = ENTRY_LINK | (S_ISDIR(info.st_mode) ? ENTRY_DIRECTORY : 0);
    return true;
}

// Adds an entry without a shown name; indexed by host name unless the caller builds the index.
void append_entry(directory_listing& listing, std::string_view host_name, std::uint8_t flags,
                  bool indexed = true) {
    listing_entry entry{};
    entry.host_at = static_cast<std::uint32_t>(listing.host_names.size());
    entry.host_length = static_cast<std::uint16_t>(host_name.size());
    entry.flags = flags;
    listing.host_names.append(host_name.data(), host_name.size());
    listing.entries.push_back(entry);
    ++listing.live;
    if (!indexed || !listing.host_indexed) return;
    const auto number = static_cast<std::uint32_t>(listing.entries.size() - 1);
    index_insert(listing.by_upper_host, number,
                 [&](std::uint32_t held) { return hash_host(listing, held); });
}

std::shared_ptr<directory_listing> read_listing(const std::string& host_dir) {
    ++directory_reads;
    auto listing = std::make_shared<directory_listing>();
    std::unique_ptr<DIR, dir_closer> dir(opendir(host_dir.c_str()));
    if (!dir) return listing;
    const int dir_fd = dirfd(dir.get());
    // The directory read, wherever its path leads later: its names once given are kept by it.
    struct stat identity {};
    if (fstat(dir_fd, &identity) == 0) {
        listing->device = identity.st_dev;
        listing->inode = identity.st_ino;
    }
    while (const dirent* item = readdir(dir.get())) {
        const std::string_view name(item->d_name);
        std::uint8_t flags = 0;
        if (name == "." || name == ".." || !shown_kind(dir_fd, item->d_name, item->d_type, flags))
            continue;
        // Host names longer than the entry can say are never made by Linux (255 at most).
        if (name.size() > 0xFFFF) continue;
        append_entry(*listing, name, flags, false);
    }
    listing->entries.shrink_to_fit();
    listing->host_names.shrink_to_fit();
    return listing;
}

// The index of the live entries by host name, made when first looked in.
const name_index& host_index(const directory_listing& listing) {
    if (listing.host_indexed) return listing.by_upper_host;
    name_index& index = listing.by_upper_host;
    index.slots.assign(std::max(SMALLEST_INDEX, std::bit_ceil(listing.live * 2 + 1)), NO_ENTRY);
    index.count = 0;
    for (std::uint32_t number = 0; number < listing.entries.size(); ++number) {
        if ((listing.entries[number].flags & ENTRY_GONE) != 0) continue;
        place(index, hash_host(listing, number), number);
        ++index.count;
    }
    listing.host_indexed = true;
    return index;
}

// The number of the live entry of a host name; NO_ENTRY when none.
std::uint32_t number_of(const directory_listing& listing, std::string_view host_name) {
    std::uint32_t found = NO_ENTRY;
    index_visit(host_index(listing), name_hash(host_name), [&](std::uint32_t number) {
        if (host_of(listing, number) != host_name) return false;
        found = number;
        return true;
    });
    return found;
}

// A host name that came or changed kind: listed as it is now.
void note_added(directory_listing& listing, std::string_view host_name, std::uint8_t flags) {
    if (const std::uint32_t number = number_of(listing, host_name); number != NO_ENTRY) {
        listing.entries[number].flags = flags;
        return;
    }
    append_entry(listing, host_name, flags);
    if (!listing.named) return;
    if (assign_added(listing, static_cast<std::uint32_t>(listing.entries.size() - 1)))
        settle_contested(listing);
    else
        assign_all(listing);
}

// A host name that went: its entry is marked gone, and a shown name given to
// it stays given; the names not given that wanted its shown name are numbered
// afresh.
void note_removed(directory_listing& listing, std::string_view host_name) {
    const std::uint32_t number = number_of(listing, host_name);
    if (number == NO_ENTRY) return;
    index_erase(listing.by_upper_host, number,
                [&](std::uint32_t held) { return hash_host(listing, held); });
    if (listing.entries[number].dos_length != 0)
        index_erase(listing.by_dos_name, number,
                    [&](std::uint32_t held) { return hash_dos(listing, held); });
    listing.entries[number].flags |= ENTRY_GONE;
    --listing.live;
    ++listing.gone;
    const std::string_view shown = dos_name_of(listing.entries[number]);
    if (shown.empty()) return;
    if (shown == host_name) {
        // It held its own name without a record: keep the name for it now.
        keep_name(listing, shown, host_name);
    }
    if (!is_given(given_in(listing), shown) && is_contested(listing, shown)) assign_all(listing);
}

// Eight bytes of a name from depth on, as a number that orders as the bytes do
// (a name that ends sorts first: host names hold no NUL).
std::uint64_t name_chunk(std::string_view name, std::size_t depth) {
    std::uint64_t chunk = 0;
    if (depth + 8 <= name.size()) {
        std::memcpy(&chunk, name.data() + depth, 8);
    } else if (depth < name.size()) {
        std::memcpy(&chunk, name.data() + depth, name.size() - depth);
    }
    if constexpr (std::endian::native == std::endian::little) chunk = __builtin_bswap64(chunk);
    return chunk;
}

struct keyed_entry {
    std::uint64_t chunk;
    std::uint32_t number;
};

// Sorts entries by host name in byte order, eight bytes at a time: the names
// of a directory often share long beginnings, which whole-name compares would
// read again and again. The bytes all the entries of a range share are
// stepped over unsorted.
void sort_by_name(const directory_listing& listing, keyed_entry* first, keyed_entry* last,
                  std::size_t depth) {
    if (last - first < 2) return;
    // No two names are equal; past the longest name a host entry can have,
    // nothing is left to compare.
    while (depth <= 0xFFFF) {
        std::uint64_t differ = 0;
        for (keyed_entry* at = first; at != last; ++at) {
            at->chunk = name_chunk(host_of(listing, at->number), depth);
            differ |= at->chunk ^ first->chunk;
        }
        const std::size_t shared = differ == 0 ? 8 : std::countl_zero(differ) / 8;
        if (shared == 0) break;
        depth += shared;
    }
    std::sort(first, last,
              [](const keyed_entry& a, const keyed_entry& b) { return a.chunk < b.chunk; });
    for (keyed_entry* run = first; run != last;) {
        keyed_entry* end = run + 1;
        while (end != last && end->chunk == run->chunk) ++end;
        // Equal chunks: the names go on and the bytes after them decide.
        if (end - run > 1 && depth <= 0xFFFF) sort_by_name(listing, run, end, depth + 8);
        run = end;
    }
}

std::size_t listing_bytes(const directory_listing& listing) {
    std::size_t bytes =
        sizeof listing + listing.entries.capacity() * sizeof(listing_entry) +
        listing.host_names.capacity() +
        (listing.by_dos_name.slots.capacity() + listing.by_upper_host.slots.capacity()) *
            sizeof(std::uint32_t);
    if (listing.order) bytes += listing.order->capacity() * sizeof(std::uint32_t);
    // Contested names are 8.3 names: they fit in the strings themselves.
    bytes += listing.contested.capacity() * sizeof(std::string);
    return bytes;
}

// ---- The cache ---------------------------------------------------------------------
//
// Listings are kept per directory (device and inode, so that two paths to one
// directory share one listing). A watched directory's listing is exact: the
// kernel queues each change of the directory before the call that made it
// returns, and the queue is read before every use. A directory that cannot be
// watched (no watch left, a network or user-space file system whose other
// clients the kernel does not see) is kept while a stat of it shows the same
// identity, size, modification and change times; a change within the file
// system's time granularity of the read might not move those times, so such a
// listing read that soon after its directory's last change is used once and
// not kept.

// A directory's state as its stat shows it.
struct dir_signature {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
};

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_signature(const dir_signature& a, const dir_signature& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

// How long after a directory's last change a stat-checked listing is trusted
// to stay right while the times stay: well above the clock tick of
// fine-grained file systems, and past the 2-second steps of FAT, whose times
// carry no fraction.
constexpr long SETTLE_FINE_NS = 50L * 1000 * 1000;
constexpr long SETTLE_COARSE_NS = 3L * 1000 * 1000 * 1000;

bool settled(const struct stat& info, const timespec& read_at) {
    const bool coarse = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
    const long long margin = coarse ? SETTLE_COARSE_NS : SETTLE_FINE_NS;
    const long long changed = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    const long long read = read_at.tv_sec * 1000000000LL + read_at.tv_nsec;
    return changed + margin <= read;
}

// File systems whose directories other machines or processes change without
// this kernel's knowing: their watches would miss changes.
bool watches_miss_changes(const std::string& host_dir) {
    constexpr long UNWATCHABLE[] = {
        0x6969,                         // NFS
        0x517B,                         // SMB
        static_cast<long>(0xFF534D42),  // CIFS
        static_cast<long>(0xFE534D42),  // SMB2
        0x65735546,                     // FUSE
        0x01021997,                     // 9P
        0x00C36400,                     // Ceph
        0x5346414F,                     // AFS
        0x73757245,                     // Coda
    };
    struct statfs info {};
    if (statfs(host_dir.c_str(), &info) != 0) return true;
    return std::find(std::begin(UNWATCHABLE), std::end(UNWATCHABLE),
                     static_cast<long>(info.f_type)) != std::end(UNWATCHABLE);
}

// A listing bound of a few thousand-file directories; one bigger listing is
// still kept alone while it is in use.
constexpr std::size_t CACHE_BYTES = 2u << 20;
constexpr std::size_t CACHE_LISTINGS = 64;
constexpr std::size_t GONE_SLACK = 256;
constexpr std::uint32_t WATCHED_CHANGES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct cached_listing {
    dir_signature signature;
    int watch;   // -1: checked by stat
    int dir_fd;  // a watched directory itself, wherever it is moved; -1 when checked by stat
    bool watch_when_used;  // checked by stat until asked for again, then watched if it can be
    std::shared_ptr<directory_listing> listing;
    std::size_t bytes;
    std::uint64_t last_use;
};

struct listing_cache {
    std::vector<cached_listing> kept;
    int events = -1;  // the change queue, -1 until the first watch (or when there is none)
    bool events_failed = false;
    bool watched = false;  // a watch was added to the queue
    std::uint64_t clock = 0;
    std::size_t bytes = 0;
};
listing_cache cache;

void drop(std::size_t at) {
    cached_listing& gone = cache.kept[at];
    if (gone.watch >= 0) inotify_rm_watch(cache.events, gone.watch);
    if (gone.dir_fd >= 0) close(gone.dir_fd);
    cache.bytes -= gone.bytes;
    cache.kept.erase(cache.kept.begin() + static_cast<std::ptrdiff_t>(at));
}

// Drops the least recently used listings, never the one kept at `keep`, while
// the cache holds more than limit bytes; `keep` follows its listing.
void shrink_to(std::size_t limit, std::size_t& keep) {
    while (cache.bytes > limit || cache.kept.size() > CACHE_LISTINGS) {
        std::size_t oldest = NO_ENTRY;
        for (std::size_t i = 0; i < cache.kept.size(); ++i)
            if (i != keep &&
                (oldest == NO_ENTRY || cache.kept[i].last_use < cache.kept[oldest].last_use))
                oldest = i;
        if (oldest == NO_ENTRY) return;
        drop(oldest);
        if (oldest < keep) --keep;
    }
}

void recount(cached_listing& kept) {
    cache.bytes -= kept.bytes;
    kept.bytes = listing_bytes(*kept.listing);
    cache.bytes += kept.bytes;
}

// Puts one queued change into the listing of its directory.
void apply_event(cached_listing& kept, const inotify_event& event) {
    // A directory that is gone keeps no names: its inode may come back as another one's.
    if ((event.mask & IN_DELETE_SELF) != 0)
        forget_names_given_in(kept.signature.device, kept.signature.inode);
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        kept.listing = nullptr;  // the directory itself went: read it afresh if asked again
        return;
    }
    if (event.len == 0 || !kept.listing) return;
    const std::string_view name(event.name);
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        note_removed(*kept.listing, name);
        return;
    }
    // A name that came: what it is now (a later change of it is queued behind).
    struct stat info {};
    std::uint8_t flags = 0;
    bool shown = false;
    if (fstatat(kept.dir_fd, event.name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const unsigned char type = S_ISREG(info.st_mode)   ? DT_REG
                                   : S_ISDIR(info.st_mode) ? DT_DIR
                                   : S_ISLNK(info.st_mode) ? DT_LNK
                                                           : DT_UNKNOWN;
        shown = type != DT_UNKNOWN && shown_kind(kept.dir_fd, event.name, type, flags);
    }
    if (shown)
        note_added(*kept.listing, name, flags);
    else
        note_removed(*kept.listing, name);
}

// Reads every queued change into the kept listings; on an overflow nothing
// queued can be trusted and every watched listing is dropped.
void read_events() {
    // With no watch held, nothing queued can concern a kept listing.
    if (cache.events < 0 ||
        std::none_of(cache.kept.begin(), cache.kept.end(),
                     [](const cached_listing& kept) { return kept.watch >= 0; }))
        return;
    alignas(inotify_event) char buffer[16384];
    constexpr std::size_t LONGEST_EVENT = sizeof(inotify_event) + NAME_MAX + 1;
    bool changed = false;
    for (bool more = true; more;) {
        const ssize_t got = read(cache.events, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        changed = true;
        // A read that left room for another event emptied the queue.
        more = static_cast<std::size_t>(got) + LONGEST_EVENT > sizeof buffer;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                for (cached_listing& kept : cache.kept)
                    if (kept.watch >= 0) kept.listing = nullptr;
                continue;
            }
            for (cached_listing& kept : cache.kept)
                if (kept.watch == event->wd) apply_event(kept, *event);
        }
    }
    if (!changed) return;
    for (std::size_t i = cache.kept.size(); i-- > 0;) {
        const std::shared_ptr<directory_listing>& listing = cache.kept[i].listing;
        // The kernel ends a watch of a directory that went by itself. A listing
        // holding more removed entries than live ones is read afresh when next
        // asked for, so that a directory whose files come and go stays its size.
        if (!listing || listing->gone > listing->live + GONE_SLACK) {
            drop(i);
            continue;
        }
        recount(cache.kept[i]);
    }
}

// The last close of a change queue that has held watches waits for the kernel
// to retire them (a timer tick and a grace period: up to 15 ms on a busy
// machine), and at exit whoever waits for the program would wait for that too.
// So at exit a child holds the queue until the program is gone and closes it
// then. It lets go of every other descriptor before the program goes on, so no
// terminal, lock or file stays open past the program's end.
void close_events_apart() {
    if (cache.events < 0 || !cache.watched) return;
    // Under valgrind the child's report would be written over the program's.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) return;
    int gone[2], let_go[2];
    if (pipe2(gone, O_CLOEXEC) != 0) return;
    if (pipe2(let_go, O_CLOEXEC) != 0) {
        close(gone[0]);
        close(gone[1]);
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(gone[0], 0);
        dup2(cache.events, 1);
        dup2(let_go[1], 2);
        close_range(3, ~0U, 0);
        close(2);
        char byte;
        while (read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(gone[0]);
    close(let_go[1]);
    // The child's descriptors are down to the queue and the pipe.
    char byte;
    while (child > 0 && read(let_go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(let_go[0]);
    // The write end of gone closes with the program, which ends the child's read.
}

// A watch on a directory and the directory itself, for its listing; false
// when it cannot be watched exactly. now: the directory's status taken after
// the watch began, so that it shows every change the watch does not.
bool watch_dir(const std::string& host_dir, const dir_signature& signature, int& watch, int& dir_fd,
               struct stat& now) {
    watch = dir_fd = -1;
    if (cache.events < 0 && !cache.events_failed) {
        cache.events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        cache.events_failed = cache.events < 0;
        if (!cache.events_failed) std::atexit(close_events_apart);
    }
    if (cache.events < 0 || watches_miss_changes(host_dir)) return false;
    dir_fd = open(host_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        // Through the descriptor the watch is on that very directory; without
        // /proc the path is taken, as good while nothing renames it meanwhile.
        char own[32];
        std::snprintf(own, sizeof own, "/proc/self/fd/%d", dir_fd);
        watch = inotify_add_watch(cache.events, own, WATCHED_CHANGES);
        if (watch < 0 && errno == ENOENT)
            watch = inotify_add_watch(cache.events, host_dir.c_str(), WATCHED_CHANGES);
        cache.watched = cache.watched || watch >= 0;
    }
    // The directory must be the one the stat saw, or the watch would be on another.
    if (watch >= 0 && fstat(dir_fd, &now) == 0 && now.st_dev == signature.device &&
        now.st_ino == signature.inode)
        return true;
    if (watch >= 0) inotify_rm_watch(cache.events, watch);
    watch = -1;
    if (dir_fd >= 0) close(dir_fd);
    dir_fd = -1;
    return false;
}

dir_signature signature_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Watches a listing kept by stat from now on. A change since the listing was
// read shows in the status taken after the watch began (the listing was
// settled when read), and the listing is then read afresh under the watch.
void start_watching(cached_listing& kept, const std::string& host_dir) {
    kept.watch_when_used = false;
    struct stat now {};
    if (!watch_dir(host_dir, kept.signature, kept.watch, kept.dir_fd, now)) return;
    if (same_signature(kept.signature, signature_of(now))) return;
    kept.signature = signature_of(now);
    // The old listing goes first, so that a big directory is never held twice over here.
    kept.listing = nullptr;
    kept.listing = read_listing(host_dir);
    recount(kept);
}

}  // namespace

std::string_view host_name_of(const directory_listing& listing, const listing_entry& entry) {
    return {listing.host_names.data() + entry.host_at, entry.host_length};
}

void note_shown(const directory_listing& listing, const listing_entry& entry) {
    const std::string_view shown = dos_name_of(entry);
    const std::string_view host = host_name_of(listing, entry);
    if (shown.empty() || shown == host) return;  // its own name: held while it is there
    // The choice it is: its 8.3 name, or the digits after the alias's '~'.
    unsigned n = 0;
    if (const std::size_t tilde = shown.rfind('~', shown.find('.'));
        tilde != std::string_view::npos && !ascii_iequal(shown, host)) {
        for (std::size_t at = tilde + 1; at < shown.size() && shown[at] >= '0' && shown[at] <= '9';
             ++at)
            n = n * 10 + static_cast<unsigned>(shown[at] - '0');
    }
    if (is_given_to(given_in(listing), shown, host)) return;
    record_given(listing, shown, host, n);
}

namespace {

// The live entry first in byte order whose host name equals a name in any case; nullptr when none.
const listing_entry* first_in_any_case(const directory_listing& listing, std::string_view name) {
    const listing_entry* first = nullptr;
    index_visit(host_index(listing), name_hash(name), [&](std::uint32_t number) {
        const std::string_view host = host_of(listing, number);
        if (ascii_iequal(host, name) && (first == nullptr || host < host_name_of(listing, *first)))
            first = &listing.entries[number];
        return false;
    });
    return first;
}

}  // namespace

const listing_entry* find_host_name(const directory_listing& listing, std::string_view host_name) {
    const std::uint32_t number = number_of(listing, host_name);
    return number != NO_ENTRY ? &listing.entries[number] : nullptr;
}

void name_entries(directory_listing& listing) {
    if (!listing.named) assign_all(listing);
}

const listing_entry* find_in_listing(directory_listing& listing, std::string_view name) {
    // The shown name wins: it is unique in the directory and is what DOS sees.
    const std::string key = ascii_upper_string(lookup_key(name));
    if (listing.named || key.find('~') != std::string::npos) {
        name_entries(listing);
        const std::uint32_t shown = holder_of(listing, key);
        if (shown != NO_ENTRY) {
            note_shown(listing, listing.entries[shown]);  // a name used is a name given
            return &listing.entries[shown];
        }
    } else if (name_kept_for_another(key)) {
        name_entries(listing);
        const std::uint32_t shown = holder_of(listing, key);
        if (shown != NO_ENTRY) {
            note_shown(listing, listing.entries[shown]);
            return &listing.entries[shown];
        }
    } else if (is_83_name(key)) {
        // Aliases all hold a '~': without one, and kept for no one else, the
        // name shows only on the first entry of its case group in byte order,
        // and no shown names are needed.
        if (const listing_entry* first = first_in_any_case(listing, key)) return first;
    }
    // A name once given names its holder or, once that has gone, nothing.
    if (const given_names* given = given_in(listing);
        given != nullptr && given->holders.find(name_key(key)) != 0)
        return nullptr;
    if (const listing_entry* exact = find_host_name(listing, name)) return exact;
    return first_in_any_case(listing, name);
}

std::shared_ptr<const listing_order> ordered_entries(directory_listing& listing) {
    if (listing.order && listing.ordered == listing.entries.size()) return listing.order;
    // The entries added since the last order are sorted and merged in; gone ones leave.
    auto order = std::make_shared<listing_order>();
    order->reserve(listing.live);
    if (listing.order)
        for (std::uint32_t number : *listing.order)
            if ((listing.entries[number].flags & ENTRY_GONE) == 0) order->push_back(number);
    const std::size_t merged = order->size();
    for (std::size_t number = listing.ordered; number < listing.entries.size(); ++number)
        if ((listing.entries[number].flags & ENTRY_GONE) == 0)
            order->push_back(static_cast<std::uint32_t>(number));
    std::vector<keyed_entry> added;
    added.reserve(order->size() - merged);
    for (std::size_t i = merged; i < order->size(); ++i) added.push_back({0, (*order)[i]});
    sort_by_name(listing, added.data(), added.data() + added.size(), 0);
    for (std::size_t i = merged; i < order->size(); ++i) (*order)[i] = added[i - merged].number;
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        return host_of(listing, a) < host_of(listing, b);
    };
    std::inplace_merge(order->begin(), order->begin() + static_cast<std::ptrdiff_t>(merged),
                       order->end(), before);
    listing.order = std::move(order);
    listing.ordered = listing.entries.size();
    return listing.order;
}

std::shared_ptr<directory_listing> listing_of(const std::string& host_dir,
                                              const struct stat* known) {
    timespec read_at{};
    clock_gettime(CLOCK_REALTIME, &read_at);
    struct stat info {};
    if (known != nullptr)
        info = *known;
    else if (stat(host_dir.c_str(), &info) != 0)
        return std::make_shared<directory_listing>();
    if (!S_ISDIR(info.st_mode)) return std::make_shared<directory_listing>();
    // After the stat: a directory removed before it, whose inode the stat may
    // see again in a new one, has left the cache by then.
    read_events();
    const dir_signature signature = signature_of(info);
    std::size_t at = 0;
    while (at < cache.kept.size() && (cache.kept[at].signature.device != info.st_dev ||
                                      cache.kept[at].signature.inode != info.st_ino))
        ++at;
    if (at < cache.kept.size()) {
        cached_listing& kept = cache.kept[at];
        if (kept.watch >= 0 || same_signature(kept.signature, signature)) {
            if (kept.watch_when_used) start_watching(kept, host_dir);
            kept.last_use = ++cache.clock;
            recount(kept);  // its host index may have been made since
            return kept.listing;
        }
        drop(at);
    }
    // Reading first makes room, so that one big listing replaces another
    // rather than joining it.
    std::size_t none = cache.kept.size();
    shrink_to(CACHE_BYTES / 2, none);
    // A directory that changed just now is watched at once, the watch before
    // the read so that a change during the read is queued. One that has been
    // still for a while is checked by stat, and watched only when its listing
    // is asked for again: a walk that lists each directory once sets no watch.
    const bool still = settled(info, read_at);
    int watch = -1, dir_fd = -1;
    struct stat now {};
    const bool watched = !still && watch_dir(host_dir, signature, watch, dir_fd, now);
    std::shared_ptr<directory_listing> listing = read_listing(host_dir);
    if (!watched && !still) return listing;
    cache.kept.push_back({signature, watch, dir_fd, still, listing, 0, ++cache.clock});
    at = cache.kept.size() - 1;
    recount(cache.kept[at]);
    shrink_to(CACHE_BYTES, at);
    return listing;
}

namespace {

// Every live entry of a listing in host-name byte order.
std::vector<dos_dir_entry> entries_of(directory_listing& listing) {
    name_entries(listing);
    const std::shared_ptr<const listing_order> order = ordered_entries(listing);
    std::vector<dos_dir_entry> entries;
    entries.reserve(listing.live);
    for (std::uint32_t number : *order) {
        const listing_entry& entry = listing.entries[number];
        if ((entry.flags & ENTRY_GONE) != 0) continue;
        note_shown(listing, entry);
        entries.push_back({std::string(dos_name_of(entry)), std::string(host_of(listing, number)),
                           (entry.flags & ENTRY_DIRECTORY) != 0, (entry.flags & ENTRY_LINK) != 0});
    }
    return entries;
}

}  // namespace

std::vector<dos_dir_entry> list_directory(const std::string& host_dir) {
    return entries_of(*listing_of(host_dir));
}

std::vector<dos_dir_entry> fresh_listing(const std::string& host_dir) {
    return entries_of(*read_listing(host_dir));
}

std::size_t host_directory_reads() {
    return directory_reads;
}

bool name_kept_for_another(std::string_view dos_name) {
    return dos_name.find('~') != std::string_view::npos ||
           names_kept_for_others.find(
               static_cast<std::uint32_t>((exact_hash(dos_name) | 1) >> 32)) != 0;
}

std::size_t kept_listing_bytes() {
    return cache.bytes;
}

namespace {
std::size_t listings_counted = 0;
}  // namespace

listing_tally::listing_tally() {
    ++listings_counted;
}

listing_tally::listing_tally(const listing_tally&) {
    ++listings_counted;
}

listing_tally::~listing_tally() {
    --listings_counted;
}

std::size_t listings_in_being() {
    return listings_counted;
}

void forget_given_names() {
    names_given.clear();
    names_kept_for_others = {};
}

void forget_names_given_in(dev_t device, ino_t inode) {
    names_given.erase({device, inode});
}

void forget_listings() {
    while (!cache.kept.empty()) drop(cache.kept.size() - 1);
}
