// Line editor: the line under edit, the history, and the escape sequences
// that keep the terminal in step with them.
#include "cli/shell/cli_shell_line.h"

#include "cli/shell/cli_shell_internal.h"

#include "umbo/core/check.h"

#include <string.h>

// Slot 0 of history is the line under edit; slots 1 and up hold executed lines, newest first, all
// owned here. Browsing only moves history_position, and any edit first copies the selected entry
// into slot 0.
struct CliShellLine {
    size_t history_position; // selected slot; 0 is the line under edit
    size_t line_position;    // cursor in the selected line
    UmboString* history[CLI_SHELL_LINE_HISTORY_SIZE];
    size_t history_entries; // slots in use, 1..CLI_SHELL_LINE_HISTORY_SIZE
    CliShell* shell;
    // Set by Ctrl+D or cli_shell_line_set_about_to_exit. When set, action_enter prints no prompt
    // after the command.
    bool about_to_exit;
};

namespace {

constexpr char kBell = 7;
// Characters trimmed from an entered line before it is checked for emptiness and run.
constexpr const char* kBlanks = "  \n\r\t";

CliShellLine* as_line(void* component) {
    umbo_assert(component != nullptr);
    return static_cast<CliShellLine*>(component);
}

UmboString* selected(CliShellLine* line) {
    return line->history[line->history_position];
}

// Terminal column of the cursor at `position` of the line (1-based).
size_t cursor_column(CliShellLine* line, size_t position) {
    // Example: prompt "x" formats as "x>: ", width 4, so position 0 is terminal column 5.
    return cli_shell_line_prompt_width(line) + position + 1;
}

void print_cursor_column(CliShellLine* line) {
    printf("\e[%zuG", cursor_column(line, line->line_position));
}

// Normal input: printable ASCII without modifiers is typed into the line.
bool action_input(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    // Only keys 0x20..0x7E without modifiers are typed. Any other key returns false and is not
    // consumed.
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    // Typing while a history entry is shown first turns it into a copy in slot 0, so the stored
    // entry keeps its text.
    cli_shell_line_edit_selected(line);
    UmboString* text = line->history[0];
    const char c = static_cast<char>(combo.key);
    // At the end of the line the character is simply appended and echoed.
    if(line->line_position == umbo_string_size(text)) {
        umbo_string_push_back(text, c);
        printf("%c", c);
    } else {
        const char insert[2] = {c, '\0'};
        umbo_string_replace_at(text, line->line_position, 0, insert);
        // Insert mode (ESC[4h) makes the terminal shift the rest of the line right for this one
        // character; ESC[4l turns it off again.
        printf("\e[4h%c\e[4l", c);
    }
    line->line_position++;
    return true;
}

bool action_delete_left(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    // At the start of the line it rings the bell and still consumes the key.
    if(line->line_position == 0) {
        putchar(kBell);
        return true;
    }
    cli_shell_line_edit_selected(line);
    UmboString* text = line->history[0];
    umbo_string_replace_at(text, line->line_position - 1, 1, "");
    line->line_position--;
    const char* rest = umbo_string_get_cstr(text) + line->line_position;
    const size_t rest_size = strlen(rest);
    // One column back, reprint the rest over the old text, clear the stale last character, then
    // move back over the rest. Example: "abcd" with the cursor at 2 becomes "acd" with the cursor
    // at 1; "cd" is reprinted, then the cursor moves 2 left.
    printf("\e[1D%s\e[0K", rest);
    if(rest_size > 0) printf("\e[%zuD", rest_size);
    return true;
}

// Moves one step, keeping the cursor within 0..size, and prints nothing at either end. No copy
// into slot 0 is made.
bool action_move(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    const size_t size = umbo_string_size(selected(line));
    if(combo.key == CliKeyLeft) {
        if(line->line_position > 0) {
            line->line_position--;
            printf("\e[1D");
        }
    } else if(line->line_position < size) {
        line->line_position++;
        printf("\e[1C");
    }
    return true;
}

// Up goes to older entries and Down to newer ones, within 0..entries-1; at either end nothing
// changes or prints. Text in slot 0 stays there while browsing. On a change the line is redrawn
// and the cursor put at its end.
bool action_history(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    size_t position = line->history_position;
    if(combo.key == CliKeyUp) {
        if(position + 1 < line->history_entries) position++;
    } else if(position > 0) {
        position--;
    }
    if(position != line->history_position) {
        line->history_position = position;
        char prompt[CLI_SHELL_LINE_PROMPT_REDRAW_SIZE];
        cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
        printf("\e[1G%s%s\e[0K", prompt, umbo_string_get_cstr(selected(line)));
        line->line_position = umbo_string_size(selected(line));
    }
    return true;
}

bool action_home(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = 0;
    print_cursor_column(line);
    return true;
}

bool action_end(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = umbo_string_size(selected(line));
    print_cursor_column(line);
    return true;
}

// Form feed clears the screen and scrollback, homes the cursor, then redraws the prompt and the
// selected line with the cursor at its position.
bool action_redraw_screen(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    char prompt[CLI_SHELL_LINE_PROMPT_REDRAW_SIZE];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\e[2J\e[3J\e[1;1H%s%s\e[%zuG", prompt, umbo_string_get_cstr(selected(line)),
           cursor_column(line, line->line_position));
    return true;
}

bool action_word_move(CliKeyCombo combo, void* component) {
    CliShellLine* line = as_line(component);
    line->line_position = cli_shell_line_skip_run(
        selected(line), line->line_position,
        combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight);
    print_cursor_column(line);
    return true;
}

// Deletes the run of same-class characters left of the cursor. Example: "foo bar" with the cursor
// at 7 becomes "foo " with the cursor at 4. The text from the cursor is reprinted and the line
// cleared after it; with nothing to delete only that reprint happens.
bool action_delete_word_left(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    const size_t start = cli_shell_line_skip_run(selected(line), line->line_position, CliSkipDirectionLeft);
    if(start < line->line_position) {
        cli_shell_line_edit_selected(line);
        umbo_string_replace_at(line->history[0], start, line->line_position - start, "");
        line->line_position = start;
    }
    const size_t column = cursor_column(line, line->line_position);
    printf("\e[%zuG%s\e[0K\e[%zuG", column,
           umbo_string_get_cstr(selected(line)) + line->line_position, column);
    return true;
}

// Removes slot `index` (1..entries-1) from the history and returns its
// string; later slots move down by one.
UmboString* take_history_slot(CliShellLine* line, size_t index) {
    UmboString* taken = line->history[index];
    for(size_t i = index; i + 1 < line->history_entries; i++) line->history[i] = line->history[i + 1];
    line->history_entries--;
    // The vacated top slot is nulled, so no pointer remains at or past history_entries.
    line->history[line->history_entries] = nullptr;
    return taken;
}

// A blank line only prints a fresh prompt. Otherwise the trimmed line is copied, the history is
// reordered, and the copy is run.
bool action_enter(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    umbo_string_trim(selected(line), kBlanks);
    if(umbo_string_empty(selected(line))) {
        line->line_position = 0;
        cli_shell_line_prompt(line);
        return true;
    }
    // The command runs from a copy because the history strings are moved below and slot 0 receives
    // a new empty string.
    UmboString* command = umbo_string_alloc_set(selected(line));

    // The executed line becomes the most recent entry and stands in the
    // history once only.
    if(line->history_position == 0) {
        // A freshly typed line equal to an older entry is handled as if that entry were selected,
        // so it is moved rather than stored twice.
        for(size_t i = 1; i < line->history_entries; i++) {
            if(umbo_string_equal(line->history[i], line->history[0])) {
                line->history_position = i;
                break;
            }
        }
    }
    // The selected entry leaves its slot and replaces slot 0, whose string is freed. Example:
    // [edit, "a", "b"] with "b" selected becomes ["b", "a"], then after the shift ["", "b", "a"].
    if(line->history_position != 0) {
        UmboString* taken = take_history_slot(line, line->history_position);
        umbo_string_free(line->history[0]);
        line->history[0] = taken;
    }
    // When full, the oldest slot is freed first so the shift below stays within the array.
    if(line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        umbo_string_free(take_history_slot(line, CLI_SHELL_LINE_HISTORY_SIZE - 1));
    }
    // Every slot moves up by one, and a new empty line under edit goes into slot 0.
    for(size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = umbo_string_alloc();
    line->history_entries++;
    line->history_position = 0;
    line->line_position = 0;

    // Ends the echoed line before the command prints its output.
    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    umbo_string_free(command);
    // When the command marked the session as ending, no prompt follows.
    if(!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

// Empties slot 0 and returns to it, prints "^C" and a new prompt. History entries are left
// unchanged.
bool action_cancel(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    umbo_string_reset(line->history[0]);
    line->history_position = 0;
    line->line_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

// Runs "exit" directly, leaving the line and history as they are; about_to_exit is set before the
// command runs.
bool action_end_session(CliKeyCombo, void* component) {
    CliShellLine* line = as_line(component);
    line->about_to_exit = true;
    printf("^D");
    UmboString* exit_line = umbo_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, exit_line);
    umbo_string_free(exit_line);
    return true;
}

constexpr CliShellKeyComboRecord kLineKeys[] = {
    {{CliModKeyNo, CliKeyETX}, action_cancel},
    {{CliModKeyNo, CliKeyEOT}, action_end_session},
    {{CliModKeyNo, CliKeyCR}, action_enter},
    {{CliModKeyNo, CliKeyUp}, action_history},
    {{CliModKeyNo, CliKeyDown}, action_history},
    {{CliModKeyNo, CliKeyLeft}, action_move},
    {{CliModKeyNo, CliKeyRight}, action_move},
    {{CliModKeyNo, CliKeyHome}, action_home},
    {{CliModKeyNo, CliKeyEnd}, action_end},
    {{CliModKeyNo, CliKeyBackspace}, action_delete_left},
    {{CliModKeyNo, CliKeyDEL}, action_delete_left},
    {{CliModKeyNo, CliKeyFF}, action_redraw_screen},
    {{CliModKeyCtrl, CliKeyLeft}, action_word_move},
    {{CliModKeyCtrl, CliKeyRight}, action_word_move},
    {{CliModKeyNo, CliKeyETB}, action_delete_word_left},
};

} // namespace

extern "C" {

// The fallback action_input handles every key the table does not consume.
const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    action_input,
    sizeof(kLineKeys) / sizeof(kLineKeys[0]),
    kLineKeys,
};

// Starts with a single entry: an empty line under edit in slot 0.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    CliShellLine* line = static_cast<CliShellLine*>(malloc(sizeof(CliShellLine)));
    line->shell = shell;
    line->history[0] = umbo_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    umbo_check(line != nullptr);
    for(size_t i = 0; i < line->history_entries; i++) umbo_string_free(line->history[i]);
    free(line);
}

UmboString* cli_shell_line_get_selected(CliShellLine* line) {
    umbo_check(line != nullptr);
    return selected(line);
}

UmboString* cli_shell_line_get_editing(CliShellLine* line) {
    umbo_check(line != nullptr);
    return line->history[0];
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    umbo_check(line != nullptr);
    return line->line_position;
}

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    umbo_check(line != nullptr);
    umbo_check(position <= umbo_string_size(selected(line)));
    line->line_position = position;
}

// Slot 0 is the only slot that edits change. After the copy it is selected and holds the same
// text, so line_position stays valid.
void cli_shell_line_edit_selected(CliShellLine* line) {
    umbo_check(line != nullptr);
    if(line->history_position == 0) return;
    umbo_string_set(line->history[0], selected(line));
    line->history_position = 0;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    umbo_check(line != nullptr);
    line->about_to_exit = true;
}

// Writes the prompt name followed by ">: " into the buffer, at most length - 2 characters. A null
// shell or prompt gives just ">: ".
void cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length) {
    umbo_check(line != nullptr);
    umbo_check(buffer != nullptr && length >= 2);
    const char* prompt = line->shell != nullptr ? cli_shell_get_prompt(line->shell) : nullptr;
    snprintf(buffer, length - 1, "%s>: ", prompt != nullptr ? prompt : "");
}

// Measured with a buffer of CLI_SHELL_LINE_PROMPT_MEASURE_SIZE, so a longer prompt counts only up
// to that limit.
size_t cli_shell_line_prompt_width(CliShellLine* line) {
    char prompt[CLI_SHELL_LINE_PROMPT_MEASURE_SIZE];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    return strlen(prompt);
}

// Starts a new line and prints the prompt; callers reset line_position to match.
void cli_shell_line_prompt(CliShellLine* line) {
    char prompt[CLI_SHELL_LINE_PROMPT_PRINT_SIZE];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\r\n%s", prompt);
}

// Redraws the prompt and the selected line on the current row, clears the old tail, and puts the
// cursor back at line_position.
void cli_shell_line_full_rerender(CliShellLine* line) {
    char prompt[CLI_SHELL_LINE_PROMPT_REDRAW_SIZE];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\e[1G%s%s\e[0K\e[%zuG", prompt, umbo_string_get_cstr(selected(line)),
           cursor_column(line, line->line_position));
}

// Letters, digits and '_' form words, and a space is its own class. Everything else, including
// tab, is Other.
CliCharClass cli_shell_line_char_class(char c) {
    if((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
        return CliCharClassWord;
    }
    return c == ' ' ? CliCharClassSpace : CliCharClassOther;
}

// Skips the run of same-class characters next to the position. Examples on "foo  bar": Left from 5
// skips both spaces to 3, Right from 0 stops at 3, and Left from 3 stops at 0.
size_t cli_shell_line_skip_run(const UmboString* text, size_t position, CliSkipDirection direction) {
    umbo_check(text != nullptr);
    const size_t size = umbo_string_size(text);
    umbo_check(position <= size);
    if(direction == CliSkipDirectionLeft) {
        // At either edge the position is returned unchanged.
        if(position == 0) return 0;
        const CliCharClass run = cli_shell_line_char_class(umbo_string_get_char(text, position - 1));
        while(position > 0 && cli_shell_line_char_class(umbo_string_get_char(text, position - 1)) == run) {
            position--;
        }
    } else {
        if(position >= size) return size;
        const CliCharClass run = cli_shell_line_char_class(umbo_string_get_char(text, position));
        while(position < size && cli_shell_line_char_class(umbo_string_get_char(text, position)) == run) {
            position++;
        }
    }
    return position;
}

} // extern "C"
