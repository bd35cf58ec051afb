// Stub: to be replaced.
#include "dirtable/dirtable.h"

int table_cursor = 0;
std::int32_t dir_total_k = 0;

void get_entry(file_entry&, int) {}
void put_entry(const file_entry&) {}
void move_entries(int, int, int) {}
int scan_directory(const char*, int, std::int32_t*) { return 0; }
int load_directory(const char*) { return 0; }
void sort_table(int) {}
int compare_entries(int, int) { return 0; }
void swap_entries(int, int) {}
void update_entry(const char*) {}
