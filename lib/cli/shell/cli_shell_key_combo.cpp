// Key dispatch over one component's table.
#include "cli/shell/cli_shell_key_combo.h"

#include "umbo/core/check.h"

// A record matches only when both modifiers and key are equal. A matching action that returns
// false lets the search continue through later records and then the fallback.
extern "C" bool cli_shell_key_combo_set_dispatch(const CliShellKeyComboSet* set, CliKeyCombo combo,
                                                 void* component) {
    umbo_check(set != nullptr);
    for(size_t i = 0; i < set->count; i++) {
        const CliShellKeyComboRecord& record = set->records[i];
        if(record.combo.modifiers == combo.modifiers && record.combo.key == combo.key &&
           record.action(combo, component)) {
            return true;
        }
    }
    return set->fallback != nullptr && set->fallback(combo, component);
}
