// L, J and S: log to another drive, directory or mask; jump to an entry; free space.
#include "commands/commands.h"
#include "console/console.h"
#include "dirtable/dirtable.h"
#include "state/state.h"

namespace {

// Larger numbers cannot reach an entry and would only overflow the arithmetic.
constexpr long long NUMBER_LIMIT = 1000000000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number as atoi reads it: blanks and tabs skipped, an optional
// sign, digits up to the first non-digit; no digits give 0.
long long read_number(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    int sign = 1;
    if (*text == '+' || *text == '-') {
        if (*text == '-') sign = -1;
        ++text;
    }
    long long number = 0;
    for (; is_digit(*text); ++text)
        if (number < NUMBER_LIMIT) number = number * 10 + (*text - '0');
    return sign * number;
}

}  // namespace

int jump_index(const char* answer, int index, int count) {
    if (count <= 0) return index;
    int direction = 0;
    if (*answer == '+' || *answer == '-') {
        direction = *answer == '+' ? 1 : -1;
        ++answer;
    }
    long long number = read_number(answer);
    long long target = direction != 0 ? index + direction * number : number - 1;
    if (target < 0) target += count;
    // The remainder keeps the sign of the target, so a target still negative is ignored.
    target %= count;
    return target >= 0 && target < count ? static_cast<int>(target) : index;
}

void log_to() {
    screen_printf("  New drive/mask? ");
    char line[LINE_SIZE];
    if (prompt_line(line)) return;
    if (report_missing_drive(line)) return;
    load_directory(line);
    current_index = 0;
    throw restart_jump{};
}

void jump_to() {
    screen_printf("  Number to jump to (or +rel) ? ");
    char line[LINE_SIZE];
    if (prompt_line(line)) return;
    current_index = jump_index(line, current_index, file_count);
}

void show_space() {
    screen_printf("  Which drive? ");
    char line[LINE_SIZE];
    if (prompt_line(line)) return;
    char letter = line[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return;
    if (report_missing_drive(line, true)) return;
    screen_printf("\n%dK remaining on drive %c:\n", static_cast<int>(free_k(letter - 'A')), letter);
}
