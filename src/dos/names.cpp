// Stub: to be replaced.
#include "dos/dos.h"
#include "dos/layer.h"

bool valid_dos_name(std::string_view) { return false; }
std::vector<dos_dir_entry> list_directory(const std::string&) { return {}; }
bool resolve_parent(const char*, std::string&, std::string&) { return false; }
bool resolve_existing(const char*, std::string&) { return false; }
bool resolve_for_create(const char*, std::string&) { return false; }
std::string dos_path_of(const std::string&) { return {}; }
