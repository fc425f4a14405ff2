// Completion menu: candidates from the shell's registries, drawn in three
// columns below the prompt, moved and applied with escape sequences.
#include "cli/shell/cli_shell_completions.h"

#include "cli/shell/cli_shell_internal.h"

#include "umbo/core/check.h"

// The menu state: owned copies of the candidates, the highlighted index, and whether the menu is
// on screen. The registries array and the line are borrowed from the shell and must outlive this
// object.
struct CliShellCompletions {
    // Points at CliShellRegistryIdCount entries; a null entry is skipped while candidates are
    // collected.
    CliRegistry* const* registries; // the shell's two, in lookup order
    CliShell* shell;
    CliShellLine* line;
    // Growable array of owned string copies. Capacity starts at 8 and doubles. Each rebuild resets
    // count to 0 but keeps the array for reuse.
    struct {
        UmboString** items;
        size_t count;
        size_t capacity;
    } variants;
    // Index into variants. It is reset to 0 on open and stays below count, because
    // cli_shell_completions_move only returns indexes in 0..count-1.
    size_t selected;
    // full_draw sets this and close_menu clears it. The key actions read it to decide whether the
    // menu acts on a key or lets it through.
    bool is_displaying;
};

namespace {

constexpr size_t kColumns = CLI_SHELL_COMPLETIONS_COLUMNS;
constexpr size_t kColumnWidth = CLI_SHELL_COMPLETIONS_COLUMN_WIDTH;

CliShellCompletions* as_completions(void* component) {
    umbo_assert(component != nullptr);
    return static_cast<CliShellCompletions*>(component);
}

// Frees every owned copy but keeps the items array and its capacity; cli_shell_completions_free
// releases the array itself afterwards.
void variants_clear(CliShellCompletions* completions) {
    for(size_t i = 0; i < completions->variants.count; i++) umbo_string_free(completions->variants.items[i]);
    completions->variants.count = 0;
}

// Copies the name, so candidates stay valid after the registry lock is released. Growth example:
// the ninth name finds count 8 equal to capacity 8, so capacity becomes 16 before the append.
void variants_append(CliShellCompletions* completions, const UmboString* name) {
    auto& variants = completions->variants;
    if(variants.count == variants.capacity) {
        variants.capacity = variants.capacity == 0 ? 8 : variants.capacity * 2;
        variants.items = static_cast<UmboString**>(realloc(variants.items, variants.capacity * sizeof(UmboString*)));
    }
    variants.items[variants.count++] = umbo_string_alloc_set(name);
}

const char* variant(CliShellCompletions* completions, size_t index) {
    return umbo_string_get_cstr(completions->variants.items[index]);
}

size_t prompt_width(CliShellCompletions* completions) {
    return cli_shell_line_prompt_width(completions->line);
}

struct PrefixFilter {
    CliShellCompletions* completions;
    const UmboString* prefix;
};

// Registry walk callback. It returns true to keep walking, so every name that starts with the
// prefix is collected in walk order. A name present in both registries is appended twice.
bool collect_matching(const UmboString* name, const CliRegistryCommand*, void* context) {
    PrefixFilter* filter = static_cast<PrefixFilter*>(context);
    if(umbo_string_start_with(name, filter->prefix)) variants_append(filter->completions, name);
    return true;
}

// Candidates for the segment under the cursor of the line shown.
void build_candidates(CliShellCompletions* completions) {
    // Old candidates are dropped first, so an Arguments segment leaves zero candidates and
    // full_draw shows "no completions".
    variants_clear(completions);
    UmboString* text = cli_shell_line_get_selected(completions->line);
    const CliShellCompletionSegment segment =
        cli_shell_completions_segment(text, cli_shell_line_get_line_position(completions->line));
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;

    UmboString* prefix = umbo_string_alloc();
    // The prefix runs from the first non-blank character to the cursor. Example: "  he" with the
    // cursor at 4 gives start 2, length 2, prefix "he".
    umbo_string_set_n(prefix, text, segment.start, segment.length);
    PrefixFilter filter = {completions, prefix};
    for(size_t i = 0; i < CliShellRegistryIdCount; i++) {
        CliRegistry* registry = completions->registries[i];
        if(registry == nullptr) continue;
        // Each registry's lock is held only for its own walk, never for both at once.
        cli_registry_lock(registry);
        cli_registry_commands_for_each(cli_registry_get_commands(registry), collect_matching, &filter);
        cli_registry_unlock(registry);
    }
    umbo_string_free(prefix);
}

// Prints the candidates row by row, kColumns per row, below the prompt, then moves the cursor back
// to where it stood on the prompt line.
void full_draw(CliShellCompletions* completions) {
    const size_t count = completions->variants.count;
    printf("\n\r");
    for(size_t i = 0; i < count; i++) {
        if(i == completions->selected) {
            // Reverse video marks the selected candidate. Each cell is padded to 30 characters,
            // which is kColumnWidth.
            printf("\e[7m%-30s\e[0m", variant(completions, i));
        } else {
            printf("%-30s", variant(completions, i));
        }
        if((i + 1) % kColumns == 0) printf("\r\n");
    }
    if(count == 0) printf("\e[31mno completions\e[0m");
    // Clears below, moves up count / kColumns + 1 rows and sets the cursor column. Example with 7
    // candidates: rows hold 3, 3 and 1, and the cursor ends on menu row 3, so it goes up 3. With 6
    // candidates, the trailing "\r\n" leaves the cursor on the empty row below the menu, and 6/3 +
    // 1 = 3 rows up again lands on the prompt. With 0 candidates it goes up 1.
    printf("\e[0J\e[%zuA\e[%zuG", count / kColumns + 1,
           prompt_width(completions) + cli_shell_line_get_line_position(completions->line) + 1);
    completions->is_displaying = true;
}

// Writes the selected candidate over the segment under the cursor. A
// history entry on the line is first copied into the line under edit, so
// the history never changes and the word shown is the one completed.
void apply(CliShellCompletions* completions) {
    if(completions->variants.count == 0) return;
    CliShellLine* line = completions->line;
    // Must come before reading the text: afterwards the selected line is slot 0, the only one that
    // may be changed.
    cli_shell_line_edit_selected(line);
    UmboString* text = cli_shell_line_get_selected(line);
    const size_t position = cli_shell_line_get_line_position(line);
    const CliShellCompletionSegment segment = cli_shell_completions_segment(text, position);
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;

    const UmboString* candidate = completions->variants.items[completions->selected];
    // Replaces only the typed prefix and keeps the text after the cursor. Example: "he foo" with
    // the cursor at 2 and candidate "help" becomes "help foo".
    umbo_string_replace_at(text, segment.start, segment.length, umbo_string_get_cstr(candidate));
    const size_t width = prompt_width(completions);
    // Reprints the whole line from the first column after the prompt, then clears whatever is left
    // of the old, shorter line.
    printf("\e[%zuG%s\e[0K", width + 1, umbo_string_get_cstr(text));

    // The cursor lands just after the inserted name. Example: cursor 2 after "he", candidate
    // "help" of size 4, segment length 2, so the new position is 2 + 4 - 2 = 4.
    const size_t grown = position + umbo_string_size(candidate);
    // The segment ends at the position, so grown is never below segment.length. The test only
    // keeps the unsigned subtraction from wrapping.
    const size_t new_position = grown > segment.length ? grown - segment.length : 0;
    cli_shell_line_set_line_position(line, new_position);
    // The line was printed in full: bring the cursor back when text follows it.
    if(new_position < umbo_string_size(text)) printf("\e[%zuG", width + new_position + 1);
}

// Fatal unless the menu is shown. Jumps to the end of the line, clears from there to the end of
// the screen (erasing all menu rows), then returns to the cursor column.
void close_menu(CliShellCompletions* completions) {
    umbo_check(completions->is_displaying);
    const size_t width = prompt_width(completions);
    printf("\e[%zuG\e[0J\e[%zuG", width + umbo_string_size(cli_shell_line_get_selected(completions->line)) + 1,
           width + cli_shell_line_get_line_position(completions->line) + 1);
    completions->is_displaying = false;
}

// Repaints only the old and new cells rather than the whole menu. The cursor starts and ends on
// the prompt line.
void move_selection(CliShellCompletions* completions, CliShellCompletionsAction action) {
    const size_t count = completions->variants.count;
    if(count == 0) return;
    const size_t old_index = completions->selected;
    const size_t new_index = cli_shell_completions_move(count, old_index, action);
    if(new_index == old_index) return;
    completions->selected = new_index;

    // Each cell is reached from the prompt: one line down, then down by its row, then to column
    // (index % 3) * 30 + 1. Example: index 4 is row 1, column 1, so "\n\r", one row down, then
    // column 31.
    printf("\n\r");
    // ANSI cursor-movement sequences treat a count of 0 as 1, so the down and up steps are emitted
    // only for rows above 0.
    if(old_index >= kColumns) printf("\e[%zuB", old_index / kColumns);
    printf("\e[%zuG", (old_index % kColumns) * kColumnWidth + 1);
    printf("%-30s", variant(completions, old_index));
    if(old_index >= kColumns) printf("\e[%zuA", old_index / kColumns);
    // Back at the first menu row and column 1, so the new cell is reached the same way as the old
    // one.
    printf("\e[1G");
    if(new_index >= kColumns) printf("\e[%zuB", new_index / kColumns);
    printf("\e[%zuG", (new_index % kColumns) * kColumnWidth + 1);
    printf("\e[7m%-30s\e[0m", variant(completions, new_index));
    // Goes up the cell's row plus one, which undoes the "\n\r" step and returns to the prompt
    // line; the column is then set to the end of the line.
    printf("\e[%zuA", new_index / kColumns + 1);
    printf("\e[%zuG",
           prompt_width(completions) + umbo_string_size(cli_shell_line_get_selected(completions->line)) + 1);
}

// Rows of column `column` in a menu of `count` candidates.
size_t column_rows(size_t count, size_t column) {
    // Example with 7 candidates: column 0 has 7/3 = 2 rows plus one, because 0 < 7 % 3 = 1, giving
    // 3 rows. Columns 1 and 2 have 2 rows each.
    return count / kColumns + (column < count % kColumns ? 1 : 0);
}

// Without a shown menu it returns false, so Enter reaches the next component and the line is run.
bool key_enter(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(!completions->is_displaying) return false;
    cli_shell_completions_process(completions, CliShellCompletionsActionSelect);
    return true;
}

// Up is the default; the key table routes only the four arrows here, so the other three cases
// cover the rest.
bool key_arrow(CliKeyCombo combo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(!completions->is_displaying) return false;
    CliShellCompletionsAction action = CliShellCompletionsActionUp;
    switch(combo.key) {
    case CliKeyDown:
        action = CliShellCompletionsActionDown;
        break;
    case CliKeyLeft:
        action = CliShellCompletionsActionLeft;
        break;
    case CliKeyRight:
        action = CliShellCompletionsActionRight;
        break;
    default:
        break;
    }
    cli_shell_completions_process(completions, action);
    return true;
}

// Tab always consumes the key. The first press opens the menu, or completes a single match at
// once; later presses step right like the Right arrow.
bool key_tab(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    cli_shell_completions_process(completions, completions->is_displaying ? CliShellCompletionsActionRight
                                                                          : CliShellCompletionsActionOpen);
    return true;
}

bool key_escape(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(!completions->is_displaying) return false;
    cli_shell_completions_process(completions, CliShellCompletionsActionClose);
    return true;
}

// Fallback for every key the table did not consume, including modified keys. It closes a shown
// menu but returns false, so the key still reaches the next component.
bool key_other(CliKeyCombo, void* component) {
    CliShellCompletions* completions = as_completions(component);
    if(completions->is_displaying) cli_shell_completions_process(completions, CliShellCompletionsActionClose);
    return false;
}

// Every entry is without modifiers, so for example Ctrl+Left goes straight to the fallback.
constexpr CliShellKeyComboRecord kCompletionKeys[] = {
    {{CliModKeyNo, CliKeyCR}, key_enter},
    {{CliModKeyNo, CliKeyUp}, key_arrow},
    {{CliModKeyNo, CliKeyDown}, key_arrow},
    {{CliModKeyNo, CliKeyLeft}, key_arrow},
    {{CliModKeyNo, CliKeyRight}, key_arrow},
    {{CliModKeyNo, CliKeyTab}, key_tab},
    {{CliModKeyNo, CliKeyEsc}, key_escape},
};

} // namespace

extern "C" {

// Fields in order: fallback, record count, records.
const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    key_other,
    sizeof(kCompletionKeys) / sizeof(kCompletionKeys[0]),
    kCompletionKeys,
};

// Stores the pointers without taking ownership; the caller keeps the registries array and the line
// alive for this object's lifetime.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const* registries, CliShell* shell,
                                                 CliShellLine* line) {
    umbo_check(registries != nullptr);
    umbo_check(line != nullptr);
    CliShellCompletions* completions = static_cast<CliShellCompletions*>(malloc(sizeof(CliShellCompletions)));
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    umbo_check(completions != nullptr);
    variants_clear(completions);
    free(completions->variants.items);
    free(completions);
}

void cli_shell_completions_process(CliShellCompletions* completions, CliShellCompletionsAction action) {
    umbo_check(completions != nullptr);
    switch(action) {
    case CliShellCompletionsActionOpen:
        umbo_check(!completions->is_displaying);
        build_candidates(completions);
        completions->selected = 0;
        // A single match is written into the line at once and the menu never opens, so
        // is_displaying stays false. Zero or several matches draw the menu, with zero showing the
        // red "no completions".
        if(completions->variants.count == 1) {
            apply(completions);
        } else {
            full_draw(completions);
        }
        break;
    case CliShellCompletionsActionClose:
        close_menu(completions);
        break;
    case CliShellCompletionsActionUp:
    case CliShellCompletionsActionDown:
    case CliShellCompletionsActionLeft:
    case CliShellCompletionsActionRight:
        move_selection(completions, action);
        break;
    case CliShellCompletionsActionSelect:
        // Apply comes first because close_menu places the cursor using the new line length and
        // cursor position.
        apply(completions);
        close_menu(completions);
        break;
    case CliShellCompletionsActionSelectNoClose:
        apply(completions);
        break;
    case CliShellCompletionsActionFullRerender:
        // Redraws only while the menu is shown, so callers may invoke it unconditionally.
        if(completions->is_displaying) full_draw(completions);
        break;
    default:
        // Any other action value is fatal.
        umbo_crash(UMBO_CRASH_MESSAGE_FATAL);
    }
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    cli_shell_completions_process(completions, CliShellCompletionsActionFullRerender);
}

bool cli_shell_completions_is_displaying(const CliShellCompletions* completions) {
    umbo_check(completions != nullptr);
    return completions->is_displaying;
}

size_t cli_shell_completions_count(const CliShellCompletions* completions) {
    umbo_check(completions != nullptr);
    return completions->variants.count;
}

size_t cli_shell_completions_selected(const CliShellCompletions* completions) {
    umbo_check(completions != nullptr);
    return completions->selected;
}

// Leading blanks are skipped, and any space between the word's start and the position makes it an
// argument. Examples: "  he" at 4 gives Command(2, 2); "help x" at 6 gives Arguments(0, 0); "help
// x" at 4 gives Command(0, 4).
CliShellCompletionSegment cli_shell_completions_segment(const UmboString* text, size_t position) {
    umbo_check(text != nullptr);
    umbo_check(position <= umbo_string_size(text));
    size_t start = 0;
    while(start < position && umbo_string_get_char(text, start) == ' ') start++;
    for(size_t i = start; i < position; i++) {
        if(umbo_string_get_char(text, i) == ' ') {
            return CliShellCompletionSegment{CliShellCompletionSegmentTypeArguments, 0, 0};
        }
    }
    return CliShellCompletionSegment{CliShellCompletionSegmentTypeCommand, start, position - start};
}

// Cells are numbered row by row, three per row. Left and Right step through the indexes; Up and
// Down move by one row and, at the edge of a column, wrap to a neighbouring column.
size_t cli_shell_completions_move(size_t count, size_t selected, CliShellCompletionsAction action) {
    umbo_check(count > 0 && selected < count);
    // The number of columns actually used, which is below kColumns only when there are fewer
    // candidates than that.
    const size_t columns = count < kColumns ? count : kColumns;
    const size_t row = selected / kColumns;
    const size_t column = selected % kColumns;
    // Signed, so that a step below the first candidate can wrap to the last.
    ptrdiff_t next = static_cast<ptrdiff_t>(selected);
    switch(action) {
    case CliShellCompletionsActionLeft:
        next--;
        break;
    case CliShellCompletionsActionRight:
        next++;
        break;
    case CliShellCompletionsActionUp:
        if(row > 0) {
            next -= static_cast<ptrdiff_t>(kColumns);
        } else {
            // Up from the first row jumps to the bottom of the previous column, wrapping to the
            // last used column. Example: count 7 and selected 1 (row 0, column 1) gives previous
            // column 0 with 3 rows, so next = 2 * 3 + 0 = 6.
            const size_t previous = column == 0 ? columns - 1 : column - 1;
            next = static_cast<ptrdiff_t>((column_rows(count, previous) - 1) * kColumns + previous);
        }
        break;
    case CliShellCompletionsActionDown:
        if(selected + kColumns < count) {
            next += static_cast<ptrdiff_t>(kColumns);
        } else {
            // Down from a column's last row jumps to the top of the next column, wrapping to
            // column 0. Example: count 7 and selected 5 (column 2): 5 + 3 = 8 ≥ 7 and column 2 is
            // the last, so next = 0.
            next = static_cast<ptrdiff_t>(column + 1 < columns ? column + 1 : 0);
        }
        break;
    default:
        break;
    }
    // Wraps at both ends: Right from the last index gives 0, and Left from 0 gives count - 1.
    if(next >= static_cast<ptrdiff_t>(count)) next = 0;
    if(next < 0) next = static_cast<ptrdiff_t>(count) - 1;
    return static_cast<size_t>(next);
}

} // extern "C"
