// A real shell on a real pipe: the test plays the terminal on Alice's side,
// the shell runs on Bob's side with a registry of commands implemented here.
#include "cli/shell/cli_shell.h"
#include "cli/shell/cli_shell_internal.h"

#include "print/print.h"
#include "umbo/core/kernel.h"
#include "umbo/core/memmgr.h"
#include "umbo_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWaitMs = 10000;

// Keys as a terminal sends them.
const std::string kUp = "\e[A";
const std::string kDown = "\e[B";
const std::string kRight = "\e[C";
const std::string kLeft = "\e[D";
const std::string kHome = "\e[H";
const std::string kEnd = "\e[F";
const std::string kCtrlLeft = "\e[1;5D";
const std::string kCtrlRight = "\e[1;5C";

// The prompt "917" as printed, and its width.
const std::string kPrompt = "917>: ";
const std::string kNewPrompt = "\r\n" + kPrompt;

std::string column(size_t column) {
    return "\e[" + std::to_string(column) + "G";
}
// Terminal column of line position `position` after the prompt.
std::string cursor_at(size_t position) {
    return column(kPrompt.size() + position + 1);
}
std::string cell(const std::string& name) {
    std::string padded = name;
    padded.resize(std::max<size_t>(name.size(), 30), ' ');
    return padded;
}
std::string highlighted(const std::string& name) {
    return "\e[7m" + cell(name) + "\e[0m";
}
std::string not_found(const std::string& name) {
    return "\e[31mcould not find command `" + name + "`, try `help`\e[0m";
}

// What the commands of the test registry saw and do.
struct Commands {
    std::atomic<int> motd_calls{0};
    std::atomic<int> free_runs{0};
    std::atomic<bool> wait_started{false};
    std::atomic<bool> wait_release{false};
    std::atomic<bool> read_started{false};
};

void command_free(PipeSide*, UmboString*, void* context) {
    static_cast<Commands*>(context)->free_runs++;
    umbo_printf("free!");
}
void command_free_blocks(PipeSide*, UmboString*, void*) {
    umbo_printf("blocks!");
}
void command_top(PipeSide*, UmboString*, void*) {
    umbo_printf("top!");
}
// Shows its arguments in brackets and the name of the thread it runs in.
void command_echo(PipeSide*, UmboString* args, void*) {
    umbo_printf("[%s] in %s", umbo_string_get_cstr(args), umbo_thread_get_name(umbo_thread_get_current()));
}
// Registered with CliCommandFlagDontAttachStdio: its output goes to the log.
void command_uptime(PipeSide*, UmboString*, void*) {
    umbo_printf("uptime goes to the log output\r\n");
}
// Reads one byte of its standard input (the pipe).
void command_read(PipeSide*, UmboString*, void* context) {
    static_cast<Commands*>(context)->read_started = true;
    int c = umbo_getchar();
    umbo_printf("read %c", c);
}
// Runs until the test releases it.
void command_wait(PipeSide*, UmboString*, void* context) {
    Commands* commands = static_cast<Commands*>(context);
    commands->wait_started = true;
    while(!commands->wait_release) umbo_delay_ms(1);
}

void motd(void* context) {
    static_cast<Commands*>(context)->motd_calls++;
    umbo_printf("Hello");
}

// One session: a pipe, a registry, a shell on Bob's side that frees its end
// when it ends. The test holds Alice's side.
class Session {
public:
    explicit Session(const std::vector<std::string>& extra_commands = {}, bool start = true,
                     const CliCommandExternalConfig* ext_config = nullptr) {
        pipe_ = pipe_alloc(1024, 1);
        registry_ = cli_registry_alloc();
        cli_registry_add_command(registry_, "free", CliCommandFlagDefault, command_free, &commands);
        cli_registry_add_command(registry_, "free_blocks", CliCommandFlagDefault, command_free_blocks, &commands);
        cli_registry_add_command(registry_, "top", CliCommandFlagDefault, command_top, &commands);
        cli_registry_add_command_ex(registry_, "echo", CliCommandFlagDefault, command_echo, &commands, 2048);
        cli_registry_add_command(registry_, "uptime", CliCommandFlagDontAttachStdio, command_uptime, &commands);
        cli_registry_add_command(registry_, "read", CliCommandFlagDefault, command_read, &commands);
        cli_registry_add_command(registry_, "wait", CliCommandFlagDefault, command_wait, &commands);
        for(const std::string& name : extra_commands) {
            cli_registry_add_command(registry_, name.c_str(), CliCommandFlagDefault, command_top, &commands);
        }
        shell_ = cli_shell_alloc(motd, &commands, pipe_.bobs_side, registry_, ext_config);
        cli_shell_set_prompt(shell_, "917");
        cli_shell_free_pipe_on_exit(shell_);
        if(start) this->start();
    }

    ~Session() {
        if(alice() != nullptr) free_alice(); // the shell ends on the broken pipe
        if(started_) {
            EXPECT_TRUE(wait_ended());
            cli_shell_join(shell_);
        } else {
            pipe_free(pipe_.bobs_side);
        }
        cli_shell_free(shell_);
        cli_registry_free(registry_);
    }

    void start() {
        cli_shell_start(shell_);
        started_ = true;
    }

    PipeSide* alice() {
        return pipe_.alices_side;
    }
    void free_alice() {
        pipe_free(pipe_.alices_side);
        pipe_.alices_side = nullptr;
    }

    void send(const std::string& keys) {
        ASSERT_EQ(pipe_send(alice(), keys.data(), keys.size()), keys.size());
    }

    // Exactly `size` bytes of output (fewer if they do not come in time).
    std::string read(size_t size) {
        std::string out;
        umbo_test::eventually(
            [&] {
                size_t available = std::min(pipe_bytes_available(alice()), size - out.size());
                if(available > 0) {
                    std::string chunk(available, '\0');
                    out.append(chunk.data(), pipe_receive(alice(), &chunk[0], available));
                }
                return out.size() == size;
            },
            kWaitMs);
        return out;
    }

    // Output up to and including the first `marker`.
    std::string read_through(const std::string& marker) {
        std::string out;
        umbo_test::eventually(
            [&] {
                while(pipe_bytes_available(alice()) > 0 && out.find(marker) == std::string::npos) {
                    char c;
                    pipe_receive(alice(), &c, 1);
                    out += c;
                }
                return out.find(marker) != std::string::npos;
            },
            kWaitMs);
        return out;
    }

    // Sends `keys` and returns as many bytes of output as `expected` has.
    std::string exchange(const std::string& keys, const std::string& expected) {
        send(keys);
        return read(expected.size());
    }

    bool wait_ended() {
        return umbo_test::eventually(
            [&] { return umbo_thread_get_state(shell_->thread) == UmboThreadStateStopped; }, kWaitMs);
    }

    // The names of the test registry in its iteration order.
    std::vector<std::string> registry_names() {
        std::vector<std::string> names;
        cli_registry_lock(registry_);
        cli_registry_commands_for_each(
            cli_registry_get_commands(registry_),
            [](const UmboString* name, const CliRegistryCommand*, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(umbo_string_get_cstr(name));
                return true;
            },
            &names);
        cli_registry_unlock(registry_);
        return names;
    }

    CliShell* shell() {
        return shell_;
    }

    Commands commands;

private:
    PipeSideBundle pipe_{};
    CliRegistry* registry_ = nullptr;
    CliShell* shell_ = nullptr;
    bool started_ = false;
};

// Every test frees all it made: the firmware heap is back where it was.
using CliShellSession = umbo_test::HeapBalancedTest;

TEST_F(CliShellSession, GreetsAndRunsCommandsInTheirOwnThreads) {
    const UmboLogLevel saved_level = umbo_log_get_level();
    umbo_log_set_level(UmboLogLevelDebug); // the device's level
    umbo_test::LogCapture log;
    {
        Session session;
        EXPECT_EQ(session.read(5 + kNewPrompt.size()), "Hello" + kNewPrompt);
        EXPECT_EQ(session.commands.motd_calls, 1);

        struct Case {
            const char* keys;
            std::string output; // after the echo of the keys
        };
        const Case cases[] = {
            {"foo\r", "\r\n" + not_found("foo") + kNewPrompt},
            {"free\r", "\r\nfree!" + kNewPrompt},
            // The name ends at the first space; further spaces stay in the
            // arguments. The command's thread is named after it.
            {"echo  a b\r", "\r\n[ a b] in echo" + kNewPrompt},
            {"echo\r", "\r\n[] in echo" + kNewPrompt},
            // Blanks around the line are trimmed before it runs.
            {"  top  \r", "\r\ntop!" + kNewPrompt},
            // CR LF runs the line once: the LF is dropped (the z shows that
            // nothing came in between).
            {"free\r\nz", "\r\nfree!" + kNewPrompt + "z"},
            {"\x03", "^C" + kNewPrompt},
            // A line of blanks only prints a new prompt.
            {"   \r", kNewPrompt},
            // The uptime command does not attach the pipe: its output goes to
            // the log output.
            {"uptime\r", "\r\n" + kNewPrompt},
        };
        for(const Case& c : cases) {
            SCOPED_TRACE(c.keys);
            std::string keys = c.keys;
            std::string echo = keys.substr(0, keys.find_first_of("\r\x03"));
            EXPECT_EQ(session.exchange(keys, echo + c.output), echo + c.output);
        }
        EXPECT_EQ(session.commands.free_runs, 2);
        EXPECT_TRUE(umbo_test::eventually(
            [&] { return log.text().find("uptime goes to the log output") != std::string::npos; }, kWaitMs));
    }
    EXPECT_NE(log.text().find("[D][CliShell] \e[0mStarted\r\n"), std::string::npos);
    EXPECT_NE(log.text().find("[D][CliShell] \e[0mStopped\r\n"), std::string::npos);
    umbo_log_set_level(saved_level);
}

TEST_F(CliShellSession, EditsTheLine) {
    struct Case {
        const char* name;
        std::string keys;
        std::string output;
        std::string runs; // the first word of the line Enter then runs ("" for a blank line)
    };
    const Case cases[] = {
        {"append, then insert", "ab" + kLeft + "X", "ab\e[1D\e[4hX\e[4l", "aXb"},
        {"left and right stop at the ends", "a" + kRight + kLeft + kLeft + kRight, "a\e[1D\e[1C", "a"},
        {"backspace at the start rings the bell", "\b", "\a", ""},
        {"backspace in the middle", "abc" + kLeft + "\b", "abc\e[1D\e[1Dc\e[0K\e[1D", "ac"},
        {"DEL at the end", "abc\x7f", "abc\e[1D\e[0K", "ab"},
        {"home and end", "ab" + kHome + kEnd, "ab" + cursor_at(0) + cursor_at(2), "ab"},
        {"ctrl+left over one word", "word" + kCtrlLeft, "word" + cursor_at(0), "word"},
        {"ctrl+left over two words", "ab cd" + kCtrlLeft + kCtrlLeft + kCtrlLeft + kCtrlLeft,
         "ab cd" + cursor_at(3) + cursor_at(2) + cursor_at(0) + cursor_at(0), "ab"},
        {"ctrl+right", "ab cd" + kHome + kCtrlRight + kCtrlRight, "ab cd" + cursor_at(0) + cursor_at(2) + cursor_at(3),
         "ab"},
        {"ctrl+w removes the last word", "ab cd\x17", "ab cd" + cursor_at(3) + "\e[0K" + cursor_at(3), "ab"},
        {"ctrl+w in the middle", "xy cd" + kLeft + "\x17", "xy cd\e[1D" + cursor_at(3) + "d\e[0K" + cursor_at(3), "xy"},
        {"ctrl+w of everything", "cd\x17", "cd" + cursor_at(0) + "\e[0K" + cursor_at(0), ""},
        {"ctrl+l redraws", "ab" + kLeft + "\x0c", "ab\e[1D\e[2J\e[3J\e[1;1H" + kPrompt + "ab" + cursor_at(1), "ab"},
        // Keys nobody takes leave no trace: Alt+x, ESC [ Z, Delete, Ctrl+F5.
        {"ignored keys", "\ex\e[Z\e[3~\e[15;5~" + std::string("q"), "q", "q"},
        {"home and end as tmux sends them", "ab\e[1~\e[4~", "ab" + cursor_at(0) + cursor_at(2), "ab"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        session.read(5 + kNewPrompt.size());
        EXPECT_EQ(session.exchange(c.keys, c.output), c.output);
        // Enter runs what the line holds now.
        const std::string ran = c.runs.empty() ? kNewPrompt : "\r\n" + not_found(c.runs) + kNewPrompt;
        EXPECT_EQ(session.exchange("\r", ran), ran);
    }
}

TEST_F(CliShellSession, EditedLineIsWhatRuns) {
    Session session;
    session.read(5 + kNewPrompt.size());
    // "ab cd" minus its last word is "ab ", trimmed to "ab".
    const std::string expected = "ab cd" + cursor_at(3) + "\e[0K" + cursor_at(3) + "\r\n" + not_found("ab") + kNewPrompt;
    EXPECT_EQ(session.exchange("ab cd\x17\r", expected), expected);
    // An insertion in the middle.
    const std::string inserted = "fee\e[1D\e[1D\e[4hr\e[4l\r\nfree!" + kNewPrompt;
    EXPECT_EQ(session.exchange("fee" + kLeft + kLeft + "r\r", inserted), inserted);
}

TEST_F(CliShellSession, HistoryKeepsEachCommandOnceMostRecentFirst) {
    Session session;
    session.read(5 + kNewPrompt.size());
    auto shown = [](const std::string& line) { return "\e[1G" + kPrompt + line + "\e[0K"; };
    auto run = [&](const std::string& line, const std::string& output) {
        return session.exchange(line + "\r", line + "\r\n" + output + kNewPrompt);
    };
    EXPECT_EQ(run("free", "free!"), "free\r\nfree!" + kNewPrompt);
    EXPECT_EQ(run("top", "top!"), "top\r\ntop!" + kNewPrompt);

    // Up, Up shows top then free; a third Up has nowhere to go. Entering
    // free from there makes it the most recent entry, once.
    std::string expected = shown("top") + shown("free") + "\r\nfree!" + kNewPrompt;
    EXPECT_EQ(session.exchange(kUp + kUp + kUp + "\r", expected), expected);
    expected = shown("free") + shown("top") + shown("free") + shown("");
    EXPECT_EQ(session.exchange(kUp + kUp + kUp + kDown + kDown, expected), expected);

    // The same line typed again does not add an entry.
    EXPECT_EQ(run("top", "top!"), "top\r\ntop!" + kNewPrompt);
    expected = shown("top") + shown("free") + shown("top") + shown("");
    EXPECT_EQ(session.exchange(kUp + kUp + kUp + kDown + kDown, expected), expected);

    // Editing a recalled entry edits a copy: the entry stays as it was.
    expected = shown("top") + "X" + shown("top") + shown("free") + shown("top") + shown("topX");
    EXPECT_EQ(session.exchange(kUp + "X" + kUp + kUp + kDown + kDown, expected), expected);
    // Ctrl+C empties the line under edit, never an entry.
    expected = "^C" + kNewPrompt + shown("top");
    EXPECT_EQ(session.exchange("\x03" + kUp, expected), expected);
}

TEST_F(CliShellSession, HistoryHoldsTheNineMostRecentCommands) {
    Session session;
    session.read(5 + kNewPrompt.size());
    for(int i = 1; i <= 12; i++) {
        std::string name = "x" + std::to_string(i);
        std::string expected = name + "\r\n" + not_found(name) + kNewPrompt;
        ASSERT_EQ(session.exchange(name + "\r", expected), expected);
    }
    std::string expected;
    for(int i = 12; i >= 4; i--) expected += "\e[1G" + kPrompt + "x" + std::to_string(i) + "\e[0K";
    // Ten Ups reach x4 and stop; Down then goes back to x5.
    std::string keys;
    for(int i = 0; i < 10; i++) keys += kUp;
    expected += "\e[1G" + kPrompt + "x5\e[0K";
    EXPECT_EQ(session.exchange(keys + kDown, expected), expected);
}

TEST_F(CliShellSession, HelpListsBothRegistriesThreeNamesARow) {
    // 17 commands of the given registry and the 3 built-ins: 20 names.
    std::vector<std::string> extra;
    for(int i = 0; i < 10; i++) extra.push_back("cmd" + std::to_string(i));
    Session session(extra);
    session.read(5 + kNewPrompt.size());
    std::vector<std::string> names = session.registry_names();
    ASSERT_EQ(names.size(), 17u);

    const std::string header = "help\r\nAvailable commands:\r\n\e[32m";
    std::string out = session.exchange("help\r", header);
    ASSERT_EQ(out, header);
    out = session.read_through(kNewPrompt);

    // The built-ins come last, in their registry's order: cells 17 (ending
    // row 6), 18 and 19.
    const size_t builtins_at = 17 * 30 + 5 * 2;
    ASSERT_GE(out.size(), builtins_at + 92);
    const std::string builtins_cells = out.substr(builtins_at, 92);
    std::vector<std::string> builtins;
    for(size_t at : {size_t(0), size_t(32), size_t(62)}) {
        std::string name = builtins_cells.substr(at, 30);
        builtins.push_back(name.substr(0, name.find(' ')));
    }
    EXPECT_EQ(std::set<std::string>(builtins.begin(), builtins.end()), (std::set<std::string>{"help", "?", "exit"}));
    names.insert(names.end(), builtins.begin(), builtins.end());

    std::string listing;
    for(size_t i = 0; i < names.size(); i++) {
        listing += cell(names[i]);
        if(i % 3 == 2) listing += "\r\n";
    }
    EXPECT_EQ(out, listing + "\e[0m\r\nFind out more: " CLI_SHELL_DOCUMENTATION + kNewPrompt);

    // "?" is the same listing; Tab on an empty line offers the same 20
    // names in 7 rows, the first highlighted.
    EXPECT_EQ(session.exchange("?\r", "?\r\n" + header.substr(6) + listing), "?\r\n" + header.substr(6) + listing);
    session.read_through(kNewPrompt);
    std::string menu = "\n\r";
    for(size_t i = 0; i < names.size(); i++) {
        menu += i == 0 ? highlighted(names[i]) : cell(names[i]);
        if(i % 3 == 2) menu += "\r\n";
    }
    menu += "\e[0J\e[7A" + cursor_at(0);
    EXPECT_EQ(session.exchange("\t", menu), menu);
}

// The place `help` names on its closing line is a page of the source tree,
// and that page names itself the same way.
TEST(CliShellDocumentation, HelpNamesAPageThatNamesItselfTheSameWay) {
    std::ifstream page(ORVEX_SOURCE_DIR "/" CLI_SHELL_DOCUMENTATION);
    ASSERT_TRUE(page) << CLI_SHELL_DOCUMENTATION " is not in the source tree";
    std::stringstream text;
    text << page.rdbuf();
    EXPECT_NE(text.str().find("`Find out more: " CLI_SHELL_DOCUMENTATION "`"), std::string::npos);
}

// A shell with settings for external commands adds a hint to the listing;
// a command of the given registry shadows a built-in of the same name.
TEST_F(CliShellSession, HelpHintAndShadowedBuiltin) {
    const CliCommandExternalConfig ext_config = {"/ext", "fal", "app"};
    Session session({"exit"}, true, &ext_config);
    session.read(5 + kNewPrompt.size());
    session.send("help\r");
    const std::string tail = "\e[0m\r\nIf you added a new external command and can't see it above, run "
                             "`reload_ext_cmds`\e[0m\r\nFind out more: " CLI_SHELL_DOCUMENTATION +
                             kNewPrompt;
    std::string out = session.read_through(kNewPrompt);
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    const std::string ran = "exit\r\ntop!" + kNewPrompt;
    EXPECT_EQ(session.exchange("exit\r", ran), ran);
}

TEST_F(CliShellSession, CompletionMenu) {
    struct Case {
        const char* name;
        std::string keys;
        std::string output; // after the echo of the typed letters
    };
    Session probe(std::vector<std::string>{}, false);
    std::vector<std::string> order;
    for(const std::string& name : probe.registry_names()) {
        if(name.rfind("fr", 0) == 0) order.push_back(name);
    }
    ASSERT_EQ(order.size(), 2u);
    const std::string& first = order[0];
    const std::string& second = order[1];

    const Case cases[] = {
        {"one candidate completes at once", "upt\t", "upt" + column(7) + "uptime\e[0K"},
        {"leading blank kept", " up\t", " up" + column(7) + " uptime\e[0K"},
        {"two candidates: menu, right, enter picks",
         "fr\t" + kRight + "\r",
         "fr\n\r" + highlighted(first) + cell(second) + "\e[0J\e[1A" + cursor_at(2) +
             // Right: the old cell plainly, the new one highlighted.
             "\n\r" + column(1) + cell(first) + "\e[1G" + column(31) + highlighted(second) + "\e[1A" + cursor_at(2) +
             // Enter: the line, then the menu goes.
             column(7) + second + "\e[0K" + cursor_at(second.size()) + "\e[0J" + cursor_at(second.size())},
        {"tab moves like right and wraps", "fr\t\t\t",
         "fr\n\r" + highlighted(first) + cell(second) + "\e[0J\e[1A" + cursor_at(2) + "\n\r" + column(1) + cell(first) +
             "\e[1G" + column(31) + highlighted(second) + "\e[1A" + cursor_at(2) + "\n\r" + column(31) + cell(second) +
             "\e[1G" + column(1) + highlighted(first) + "\e[1A" + cursor_at(2)},
        {"no candidate, escape closes", "zz\t\e",
         "zz\n\r\e[31mno completions\e[0m\e[0J\e[1A" + cursor_at(2) + cursor_at(2) + "\e[0J" + cursor_at(2)},
        {"arguments are not completed", "log \t", "log \n\r\e[31mno completions\e[0m\e[0J\e[1A" + cursor_at(4)},
        {"another key closes the menu and reaches the line", "zz\tq",
         "zz\n\r\e[31mno completions\e[0m\e[0J\e[1A" + cursor_at(2) + cursor_at(2) + "\e[0J" + cursor_at(2) + "q"},
        {"completion in the middle keeps the cursor after the word", "upt x" + kCtrlLeft + kLeft + "\t",
         "upt x" + cursor_at(4) + "\e[1D" + column(7) + "uptime x\e[0K" + cursor_at(6)},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        session.read(5 + kNewPrompt.size());
        EXPECT_EQ(session.exchange(c.keys, c.output), c.output);
    }

    // After Enter picked the name, a second Enter runs it.
    Session session;
    session.read(5 + kNewPrompt.size());
    session.send("fr\t\r\r");
    const std::string ran = "\r\n" + std::string(first == "free" ? "free!" : "blocks!") + kNewPrompt;
    std::string out = session.read_through(ran);
    EXPECT_NE(out.find(ran), std::string::npos) << out;
    EXPECT_EQ(session.commands.free_runs, first == "free" ? 1 : 0);
}

// Tab on a line recalled from history completes the word shown and leaves
// the history entry as it was.
TEST_F(CliShellSession, CompletingARecalledLineLeavesTheHistoryAlone) {
    Session session;
    session.read(5 + kNewPrompt.size());
    auto shown = [](const std::string& line) { return "\e[1G" + kPrompt + line + "\e[0K"; };
    std::string expected = "upt\r\n" + not_found("upt") + kNewPrompt;
    ASSERT_EQ(session.exchange("upt\r", expected), expected);

    // Up shows "upt"; Tab completes it to "uptime" on the line; Up and Down
    // show the entry unchanged and then the completed line.
    expected = shown("upt") + column(7) + "uptime\e[0K" + shown("upt") + shown("uptime");
    EXPECT_EQ(session.exchange(kUp + "\t" + kUp + kDown, expected), expected);

    // The same with the menu: the entry "fr" stays, the line gets the pick
    // (with the fault, the menu listed every command: the line under edit
    // was empty).
    session.send("\x03");
    session.read_through(kNewPrompt);
    expected = "fr\r\n" + not_found("fr") + kNewPrompt;
    ASSERT_EQ(session.exchange("fr\r", expected), expected);
    std::vector<std::string> names;
    for(const std::string& name : session.registry_names()) {
        if(name.rfind("fr", 0) == 0) names.push_back(name);
    }
    ASSERT_EQ(names.size(), 2u);
    const std::string& pick = names[0];
    expected = shown("fr") + "\n\r" + highlighted(pick) + cell(names[1]) + "\e[0J\e[1A" + cursor_at(2) + column(7) +
               pick + "\e[0K" + cursor_at(pick.size()) + "\e[0J" + cursor_at(pick.size()) + shown("fr") + shown(pick);
    EXPECT_EQ(session.exchange(kUp + "\t\r" + kUp + kDown, expected), expected);
}

TEST_F(CliShellSession, NotificationRedrawsTheLine) {
    Session session;
    session.read(5 + kNewPrompt.size());
    ASSERT_EQ(session.exchange("abc" + kLeft, "abc\e[1D"), "abc\e[1D");

    UmboString* text = umbo_string_alloc_set_str("one\r\ntwo");
    UmboThread* notifier = umbo_test::start_thread("Notifier", [&] { cli_shell_notification_print(session.shell(), text); });
    const std::string expected = "\e[1G\e[96m[917]\e[0m one\e[0m\e[0K\r\n\e[96m[917]\e[0m two\e[0m\e[0K\r\n\e[1G" +
                                 kPrompt + "abc\e[0K" + cursor_at(2);
    EXPECT_EQ(session.read(expected.size()), expected);
    umbo_test::finish(notifier);
    umbo_string_free(text);

    // Typing goes on where the cursor was.
    EXPECT_EQ(session.exchange("X", "\e[4hX\e[4l"), "\e[4hX\e[4l");
}

TEST_F(CliShellSession, NotificationWaitsWhileACommandRuns) {
    Session session;
    session.read(5 + kNewPrompt.size());
    session.send("read\r");
    ASSERT_TRUE(umbo_test::eventually([&] { return session.commands.read_started.load(); }, kWaitMs));

    UmboString* text = umbo_string_alloc_set_str("note");
    std::atomic<bool> returned{false};
    UmboThread* notifier = umbo_test::start_thread("Notifier", [&] {
        cli_shell_notification_print(session.shell(), text);
        returned = true;
    });
    umbo_delay_ms(50);
    EXPECT_FALSE(returned.load()); // the command still holds the session

    // The byte typed now goes to the command, not to the shell.
    session.send("q");
    const std::string expected = "read\r\nread q" + kNewPrompt + "\e[1G\e[96m[917]\e[0m note\e[0m\e[0K\r\n\e[1G" +
                                 kPrompt + "\e[0K" + cursor_at(0);
    EXPECT_EQ(session.read(expected.size()), expected);
    umbo_test::finish(notifier);
    EXPECT_TRUE(returned.load());
    umbo_string_free(text);
}

TEST_F(CliShellSession, NotificationWithoutPromptAndAfterTheEnd) {
    Session session(std::vector<std::string>{}, false);
    cli_shell_set_prompt(session.shell(), nullptr);
    session.start();
    ASSERT_EQ(session.read(5 + 2 + 3), "Hello\r\n>: ");
    UmboString* text = umbo_string_alloc_set_str("a\r\n");
    umbo_test::run_in_thread("Notifier", [&] { cli_shell_notification_print(session.shell(), text); });
    // A text ending in CR LF has an empty last piece.
    const std::string expected =
        "\e[1G\e[96m[notification]\e[0m a\e[0m\e[0K\r\n\e[96m[notification]\e[0m \e[0m\e[0K\r\n\e[1G>: \e[0K\e[4G";
    EXPECT_EQ(session.read(expected.size()), expected);

    // Once the session has ended, a notification returns at once.
    session.send("exit\r");
    ASSERT_TRUE(session.wait_ended());
    umbo_test::run_in_thread("Notifier", [&] { cli_shell_notification_print(session.shell(), text); });
    umbo_string_free(text);
}

TEST_F(CliShellSession, CtrlDAndExitEndTheSessionWithoutAPrompt) {
    for(const std::string& keys : {std::string("\x04"), std::string("exit\r")}) {
        SCOPED_TRACE(keys);
        Session session;
        session.read(5 + kNewPrompt.size());
        session.send(keys + "free\r");
        ASSERT_TRUE(session.wait_ended());
        // Everything the shell wrote is in the pipe by now.
        std::string rest(pipe_bytes_available(session.alice()), '\0');
        pipe_receive(session.alice(), &rest[0], rest.size());
        EXPECT_EQ(rest, keys == "\x04" ? "^D" : "exit\r\n");
        EXPECT_EQ(session.commands.free_runs, 0); // nothing after the end is read
        EXPECT_EQ(pipe_state(session.alice()), PipeStateBroken); // the shell freed its end
    }
}

TEST_F(CliShellSession, LoneEscapeClosesTheMenuAfterTheQuietPeriod) {
    Session session;
    session.read(5 + kNewPrompt.size());
    const std::string menu = "zz\n\r\e[31mno completions\e[0m\e[0J\e[1A" + cursor_at(2);
    ASSERT_EQ(session.exchange("zz\t", menu), menu);
    // ESC alone: nothing until the parser's quiet period ends it.
    const std::string closed = cursor_at(2) + "\e[0J" + cursor_at(2);
    EXPECT_EQ(session.exchange("\e", closed), closed);
    // ESC followed at once by [ D is the Left key, not Escape.
    EXPECT_EQ(session.exchange("\e[D", "\e[1D"), "\e[1D");
}

TEST_F(CliShellSession, BrokenPipeEndsTheShellAfterBufferedBytes) {
    Session session;
    session.read(5 + kNewPrompt.size());
    // While "wait" runs the shell reads nothing, so "free\r" stays buffered
    // when the other end goes.
    session.send("wait\r");
    ASSERT_TRUE(umbo_test::eventually([&] { return session.commands.wait_started.load(); }, kWaitMs));
    session.send("free\r");
    session.free_alice();
    session.commands.wait_release = true;
    ASSERT_TRUE(session.wait_ended());
    EXPECT_EQ(session.commands.free_runs, 1);
}

TEST_F(CliShellSession, BrokenBeforeStartEndsAtOnce) {
    Session session(std::vector<std::string>{}, false);
    session.free_alice();
    session.start();
    ASSERT_TRUE(session.wait_ended());
    EXPECT_EQ(session.commands.motd_calls, 0);
}

} // namespace
