// Archive members read through the byte streams: the positioning on a
// member's data, its extraction into an output file with the CRC check, and
// the byte source the viewer reads it through. The decoding itself is the
// ARC code's.
#include "arc/arc.h"
#include "console/console.h"
#include "copy/copy.h"
#include "dirtable/dirtable.h"
#include "dos/dos.h"

int archive_handle = -1;

void position_member(const file_entry& entry) {
    dos_seek(archive_handle, static_cast<long>(entry.data_offset), 0);
    input_handle = archive_handle;
    member_remaining = entry.packed_size;
}
