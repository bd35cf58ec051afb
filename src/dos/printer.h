#pragma once
// Internal to the host layer: the printer (05h), the other half of the console
// device. Not for use outside src/dos/ (tests may).

// Reads AMBL_PRINTER (or chooses the default) and ends any job under way.
void init_printer();
// The printer target in effect: a file path, or "|command"; empty before the
// first init_printer() or print. Points into the printer's state: valid until
// the next init_printer().
const char* printer_target();
// Ends the current print job (flush, close the printer file or pipe).
void end_print_job();
// Writes out what the print job holds; the job stays open.
void flush_print_job();
