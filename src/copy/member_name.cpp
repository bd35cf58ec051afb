// The names archive members are created under: the name the archive holds,
// as arc and nomarch extract them, where the host can carry it.
#include "arc/arc.h"
#include "copy/copy.h"
#include "copy/copy_internal.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"
#include "state/state.h"

kept_member_name::kept_member_name(const file_entry& entry, bool listed_name) {
    if (zoom_state == ZOOM_NONE || archive_handle < 0) return;
    dos_keep_host_name(nullptr, nullptr);
    if (!listed_name) return;
    // The name field opens the header fields, which end where the data begins.
    const long at = static_cast<long>(entry.data_offset) - header_fields_size(entry.method);
    char stored[MEMBER_NAME_SIZE + 1] = {};  // a full field has no NUL of its own
    if (at >= 0 && dos_seek(archive_handle, at, 0) == at &&
        dos_read(archive_handle, stored, MEMBER_NAME_SIZE) == MEMBER_NAME_SIZE) {
        char listed[NAME_SIZE];
        entry_file_name(entry, listed);
        dos_keep_host_name(stored, listed);
    }
    position_member(entry);
}

kept_member_name::~kept_member_name() {
    dos_keep_host_name(nullptr, nullptr);
}
