#include "arc/arc.h"

#include "copy/copy.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"

int archive_handle = -1;
std::uint32_t member_remaining = 0;

void position_member(const file_entry& entry) {
    dos_seek(archive_handle, static_cast<long>(entry.data_offset), 0);
    input_handle = archive_handle;
    member_remaining = entry.packed_size;
}
