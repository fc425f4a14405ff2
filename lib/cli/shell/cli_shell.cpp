// Shell: one command-line session on one pipe end, in a thread of its own
// with its own event loop.
#include "cli/shell/cli_shell.h"

#include "cli/shell/cli_shell_internal.h"

#include "umbo/core/check.h"
#include "umbo/core/kernel.h"
#include "umbo/core/log.h"

namespace {

constexpr const char* kTag = "CliShell";
constexpr const char* kThreadName = "CliShell";
constexpr uint32_t kThreadStackSize = 4096;
// At most four notification requests can be waiting for the shell thread at once.
constexpr uint32_t kApiQueueLength = 4;
// Quiet time after which a pending ESC is the Escape key on its own.
constexpr uint32_t kAnsiParsingTimeoutMs = 10;
// Command names in help are padded to 30 characters, three per row.
constexpr size_t kHelpColumns = 3;
constexpr const char* kNotificationLabel = "notification";

// Components are stored untyped in an array indexed by CliShellComponent; these helpers cast the
// slots back to their real types.
CliShellLine* line_of(CliShell* shell) {
    return static_cast<CliShellLine*>(shell->components[CliShellComponentLine]);
}

CliShellCompletions* completions_of(CliShell* shell) {
    return static_cast<CliShellCompletions*>(shell->components[CliShellComponentCompletions]);
}

// ---- Keys ---------------------------------------------------------------------------

// The components' key tables, in the order keys are offered to them.
const CliShellKeyComboSet* const kKeySets[CliShellComponentCount] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

void dispatch(CliShell* shell, CliAnsiParserResult result) {
    // Partial sequences and sequences that mean nothing are dropped here. Every other key goes to
    // the components in kKeySets order, and the first one that handles it stops the search, so
    // completions get each key before the line editor does.
    if(!result.is_done || result.result.key == CliKeyUnrecognized) return;
    for(size_t i = 0; i < CliShellComponentCount; i++) {
        if(cli_shell_key_combo_set_dispatch(kKeySets[i], result.result, shell->components[i])) break;
    }
    fflush(stdout);
}

void on_data_arrived(PipeSide*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // The one-shot timer is restarted on every byte, so it fires only after 10 ms with no input.
    // That is how a lone ESC is told apart from the start of a sequence.
    umbo_event_loop_timer_start(shell->ansi_parsing_timer, umbo_ms_to_ticks(kAnsiParsingTimeoutMs));
    char byte = 0;
    // Exactly one byte is read per data-arrived event, and it is fed to the parser.
    umbo_check(umbo_thread_stdin_read(&byte, 1, UmboWaitForever) == 1);
    dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, byte));
}

void on_ansi_parsing_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // Bytes that came before the other end went are handled first.
    if(pipe_bytes_available(pipe) > 0) return;
    umbo_event_loop_stop(shell->event_loop);
}

// ---- Pipe wiring ----------------------------------------------------------------------

void pipe_wiring_remove(CliShell* shell) {
    // Detaches the pipe from the shell's loop and clears this thread's stdio callbacks, so a
    // command thread can take over the pipe without the shell reading its input.
    pipe_detach_from_event_loop(shell->pipe);
    umbo_thread_set_stdout_callback(nullptr, nullptr);
    umbo_thread_set_stdin_callback(nullptr, nullptr);
}

// Routes this thread's stdio through the pipe and delivers pipe events to the shell's loop with
// the shell as context.
void pipe_wiring_install(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, 0);
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, 0);
}

// ---- Requests of other threads ------------------------------------------------------

void print_notification(CliShell* shell, const UmboString* text) {
    // The label is the prompt, or "notification" when the prompt is null or empty.
    const char* label = shell->prompt != nullptr && shell->prompt[0] != '\0' ? shell->prompt : kNotificationLabel;
    const char* chars = umbo_string_get_cstr(text);
    const size_t size = umbo_string_size(text);
    // The cursor moves to column 1 so the notification overwrites the half-typed line. Each
    // CRLF-separated piece gets its own label and a clear-to-end-of-line. For example, "a\r\nb"
    // prints "[label] a" and "[label] b". The line and completions are then drawn again below.
    printf("\e[1G");
    size_t start = 0;
    for(;;) {
        const size_t end = umbo_string_search_str(text, "\r\n", start);
        const size_t piece_end = end == UMBO_STRING_NOT_FOUND ? size : end;
        printf("\e[96m[%s]\e[0m %.*s\e[0m\e[0K\r\n", label, static_cast<int>(piece_end - start), chars + start);
        if(end == UMBO_STRING_NOT_FOUND) break;
        start = end + 2;
    }
    cli_shell_line_full_rerender(line_of(shell));
    cli_shell_completions_full_rerender(completions_of(shell));
    fflush(stdout);
}

void on_api_request(UmboEventLoopObject*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    // Runs on the shell thread when the queue has data, so a get with no wait finds the request.
    // Setting the flag releases the waiting caller, which then frees the flag.
    umbo_check(umbo_message_queue_get(shell->api_queue, &request, 0) == UmboStatusOk);
    if(request.type == CliShellApiRequestTypeNotification) print_notification(shell, request.text);
    umbo_event_flag_set(request.api_lock, UMBO_API_LOCK_EVENT);
}

// Whether requests are served from now on. When they no longer are, every
// caller still waiting is answered without its request being carried out.
void set_requests_closed(CliShell* shell, bool closed) {
    // Uses the same mutex that cli_shell_notification_print holds while it checks `closed` and
    // queues, so no request can slip in after the queue has been drained. Draining answers every
    // waiting caller without printing.
    umbo_check(umbo_mutex_acquire(shell->api_mutex, UmboWaitForever) == UmboStatusOk);
    shell->closed = closed;
    if(closed) {
        CliShellApiRequest request;
        while(umbo_message_queue_get(shell->api_queue, &request, 0) == UmboStatusOk) {
            umbo_event_flag_set(request.api_lock, UMBO_API_LOCK_EVENT);
        }
    }
    umbo_check(umbo_mutex_release(shell->api_mutex) == UmboStatusOk);
}

// ---- Commands -------------------------------------------------------------------------

int32_t command_thread(void* context) {
    CliCommandThreadData* data = static_cast<CliCommandThreadData*>(context);
    // Runs on the command's thread. Unless DontAttachStdio is set, the pipe becomes this thread's
    // stdio. The flush sends buffered output before the shell takes the pipe back.
    if(!(data->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
    data->command->execute_callback(data->pipe, data->args, data->command->context);
    fflush(stdout);
    return 0;
}

void run_in_own_thread(CliShell* shell, const UmboString* name, CliRegistryCommand* command, UmboString* args) {
    // stack_depth is a size_t but the thread API takes 32 bits, so a larger size is fatal rather
    // than truncated.
    umbo_check(command->stack_depth <= UINT32_MAX);
    pipe_wiring_remove(shell);
    CliCommandThreadData data = {command, shell->pipe, args};
    // `data` lives on the shell's stack; that is valid because the shell blocks in join until the
    // command ends. While it waits, the shell handles no keys or notifications.
    UmboThread* thread = umbo_thread_alloc_ex(umbo_string_get_cstr(name), static_cast<uint32_t>(command->stack_depth),
                                              command_thread, &data);
    umbo_thread_start(thread);
    umbo_thread_join(thread);
    umbo_thread_free(thread);
    pipe_wiring_install(shell);
}

bool print_help_name(const UmboString* name, const CliRegistryCommand*, void* context) {
    // The counter is shared across all registries, so the columns carry on from one registry to
    // the next.
    size_t* printed = static_cast<size_t*>(context);
    printf("%-30s", umbo_string_get_cstr(name));
    if(++*printed % kHelpColumns == 0) printf("\r\n");
    return true;
}

// ---- Thread -------------------------------------------------------------------------

void start_session(CliShell* shell) {
    // Requests are opened first so notifications can queue while the session is set up. The
    // built-ins run on the shell thread and get the shell as context, which help and exit both
    // need.
    set_requests_closed(shell, false);

    CliRegistry* builtins = cli_registry_alloc();
    const CliCommandFlag flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(builtins, "help", flags, cli_command_help, shell);
    cli_registry_add_command(builtins, "?", flags, cli_command_help, shell);
    cli_registry_add_command(builtins, "exit", flags, cli_command_exit, shell);
    shell->registries[CliShellRegistryIdBuiltinCommands] = builtins;

    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] = cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();

    // The event loop must exist before the timer and queue subscription are attached to it. The
    // pipe is wired last, once every handler it can trigger is ready.
    shell->event_loop = umbo_event_loop_alloc();
    shell->ansi_parsing_timer =
        umbo_event_loop_timer_alloc(shell->event_loop, on_ansi_parsing_timeout, UmboEventLoopTimerTypeOnce, shell);
    umbo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, UmboEventLoopEventIn,
                                            on_api_request, shell);
    pipe_wiring_install(shell);
}

void end_session(CliShell* shell) {
    // Unsubscribing before closing stops new request events; closing then answers anyone still
    // waiting. After that the components, wiring, timer, loop, parser and built-ins are released.
    umbo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    set_requests_closed(shell, true);
    cli_shell_completions_free(completions_of(shell));
    shell->components[CliShellComponentCompletions] = nullptr;
    cli_shell_line_free(line_of(shell));
    shell->components[CliShellComponentLine] = nullptr;
    pipe_wiring_remove(shell);
    umbo_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = nullptr;
    umbo_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = nullptr;
    cli_registry_free(shell->registries[CliShellRegistryIdBuiltinCommands]);
    shell->registries[CliShellRegistryIdBuiltinCommands] = nullptr;
}

int32_t shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // With no one on the other end, requests are closed so notification callers return at once
    // instead of waiting for a session that never runs.
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        // Nobody at the other end: no session. The pipe end is still ours to
        // free when we were given it.
        set_requests_closed(shell, true);
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    start_session(shell);
    umbo_log_print_format(UmboLogLevelDebug, kTag, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(line_of(shell));
    fflush(stdout);

    // The loop returns once it is stopped, by a broken pipe with nothing left to read or by the
    // exit command.
    umbo_event_loop_run(shell->event_loop);

    umbo_log_print_format(UmboLogLevelDebug, kTag, "Stopped");
    end_session(shell);
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

void check_not_started(CliShell* shell) {
    umbo_check(shell != nullptr);
    // The prompt and the free-pipe flag are read by the shell thread, so they may only be set
    // while that thread is stopped.
    umbo_check(umbo_thread_get_state(shell->thread) == UmboThreadStateStopped);
}

} // namespace

extern "C" {

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    umbo_check(motd != nullptr);
    umbo_check(pipe != nullptr);
    umbo_check(registry != nullptr);
    // The thread is created here but not started. The built-in registry and all session objects
    // are made by the thread itself in start_session.
    CliShell* shell = static_cast<CliShell*>(malloc(sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = umbo_message_queue_alloc(kApiQueueLength, sizeof(CliShellApiRequest));
    shell->api_mutex = umbo_mutex_alloc(UmboMutexTypeNormal);
    shell->thread = umbo_thread_alloc_ex(kThreadName, kThreadStackSize, shell_thread, shell);
    return shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    check_not_started(shell);
    shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    check_not_started(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    umbo_check(shell != nullptr);
    umbo_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    umbo_check(shell != nullptr);
    umbo_thread_join(shell->thread);
}

// Frees only what cli_shell_alloc created; the pipe and the global registry stay with their
// owners.
void cli_shell_free(CliShell* shell) {
    umbo_check(shell != nullptr);
    umbo_message_queue_free(shell->api_queue);
    umbo_mutex_free(shell->api_mutex);
    umbo_thread_free(shell->thread);
    free(shell);
}

void cli_shell_notification_print(CliShell* shell, UmboString* text) {
    umbo_check(shell != nullptr);
    umbo_check(text != nullptr);
    // A call from the shell thread would wait for a request that only the shell thread itself can
    // serve.
    umbo_check(umbo_thread_get_current() != shell->thread);

    umbo_check(umbo_mutex_acquire(shell->api_mutex, UmboWaitForever) == UmboStatusOk);
    if(shell->closed) {
        // The session has ended: there is no line to print into.
        umbo_check(umbo_mutex_release(shell->api_mutex) == UmboStatusOk);
        return;
    }
    // Each call gets its own flag. The mutex is released before waiting so the shell thread can
    // still close requests and release this caller.
    UmboApiLock lock = umbo_event_flag_alloc();
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, lock, text};
    umbo_check(umbo_message_queue_put(shell->api_queue, &request, 0) == UmboStatusOk);
    umbo_check(umbo_mutex_release(shell->api_mutex) == UmboStatusOk);

    umbo_check(!(umbo_event_flag_wait(lock, UMBO_API_LOCK_EVENT, UmboFlagWaitAny, UmboWaitForever) & UmboFlagError));
    umbo_event_flag_free(lock);
}

const char* cli_shell_get_prompt(CliShell* shell) {
    umbo_check(shell != nullptr);
    return shell->prompt;
}

void cli_shell_execute_command(CliShell* shell, UmboString* command) {
    umbo_check(shell != nullptr);
    umbo_check(command != nullptr);

    UmboString* name = umbo_string_alloc();
    UmboString* args = umbo_string_alloc();
    // The line is split at its first space: "led on 5" gives name "led" and args "on 5". Without a
    // space the whole line is the name and args stays empty.
    const size_t space = umbo_string_search_char(command, ' ', 0);
    if(space == UMBO_STRING_NOT_FOUND) {
        umbo_string_set(name, command);
    } else {
        umbo_string_set_n(name, command, 0, space);
        umbo_string_set_n(args, command, space + 1, SIZE_MAX);
    }

    CliRegistryCommand found = {};
    bool is_found = false;
    // Registries are searched in slot order and the first match wins. Empty slots, such as the
    // built-ins outside a session, are skipped.
    for(size_t i = 0; i < CliShellRegistryIdCount && !is_found; i++) {
        if(shell->registries[i] != nullptr) is_found = cli_registry_get_command(shell->registries[i], name, &found);
    }

    if(!is_found) {
        printf("\e[31mcould not find command `%s`, try `help`\e[0m", umbo_string_get_cstr(name));
    } else if(found.flags & CliCommandFlagUseShellThread) {
        // Shell-thread commands run inline with the shell's stdio still installed; all others get
        // a thread of their own.
        found.execute_callback(shell->pipe, args, found.context);
    } else {
        run_in_own_thread(shell, name, &found, args);
    }

    umbo_string_free(name);
    umbo_string_free(args);
}

void cli_command_help(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = static_cast<CliShell*>(context);
    umbo_check(shell != nullptr);

    printf("Available commands:\r\n\e[32m");
    size_t printed = 0;
    for(size_t i = 0; i < CliShellRegistryIdCount; i++) {
        CliRegistry* registry = shell->registries[i];
        if(registry == nullptr) continue;
        // Each registry is locked for its whole walk, so its set of commands cannot change while
        // names are printed.
        cli_registry_lock(registry);
        cli_registry_commands_for_each(cli_registry_get_commands(registry), print_help_name, &printed);
        cli_registry_unlock(registry);
    }
    if(shell->ext_config != nullptr) {
        printf("\e[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf("\e[0m\r\n");
    printf("Find out more: %s", CLI_SHELL_DOCUMENTATION);
}

void cli_command_exit(PipeSide* pipe, UmboString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = static_cast<CliShell*>(context);
    umbo_check(shell != nullptr);
    // Marks the line as exiting, then stops the loop; shell_thread then ends the session once the
    // loop returns.
    cli_shell_line_set_about_to_exit(line_of(shell));
    umbo_event_loop_stop(shell->event_loop);
}

} // extern "C"
