#pragma once
// What the file table and the path helpers share inside this folder.

#include "dirtable/dirtable.h"
#include "dos/dos.h"

namespace dirtable_internal {

constexpr int FCB_NAME_SIZE = 11;
constexpr int DIR_TEXT_SIZE = 80;  // what DOS 47h fills

}  // namespace dirtable_internal
