// Stub: to be replaced.
#include "dos/dos.h"
#include "dos/layer.h"

std::uint32_t dos_disk_free_space(int, dos_disk_free& out) { out = {}; return 0xFFFF; }
void cpdos_reset_drives(std::uint16_t) {}
far_address cpdos_get_dma() { return {}; }
void cpdos_set_dma_segment(std::uint8_t*) {}
void cpdos_set_dma_offset(std::uint16_t) {}
int cpdos_free_space(int) { return 0xFF; }
