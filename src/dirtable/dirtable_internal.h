#pragma once
// What the file table and the path helpers share inside this folder.

#include "dirtable/dirtable.h"
#include "dos/dos.h"

namespace dirtable_internal {

constexpr int FCB_NAME_SIZE = 11;
constexpr int DIR_TEXT_SIZE = 80;  // what DOS 47h fills
constexpr int ATTR_ALL_BUT_VOLUME = 0xFFF7;

// Keeps the caller's transfer area across a service that needs one of its own.
class dta_scope {
   public:
    explicit dta_scope(void* area) : previous_(dos_get_dta()) { dos_set_dta(area); }
    ~dta_scope() { dos_set_dta(previous_); }
    dta_scope(const dta_scope&) = delete;
    dta_scope& operator=(const dta_scope&) = delete;

   private:
    void* previous_;
};

// Find-first (4Eh) on path for everything but the volume label, into found; true on a hit.
inline bool find_entry(const char* path, dos_find_data& found) {
    const dta_scope dta(&found);
    return dos_find_first(path, ATTR_ALL_BUT_VOLUME) == 0;
}

}  // namespace dirtable_internal
