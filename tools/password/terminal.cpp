#include "terminal.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace tools::password {
namespace {

// Removes "\n", "\r\n" or a lone "\r", once: "a\r\n" becomes "a", while "a\n\n" keeps its first
// newline.
void drop_line_end(std::string &text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
}

#if defined(_WIN32)

HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

BOOL WINAPI restore_on_ctrl(DWORD)
{
    if (g_console != INVALID_HANDLE_VALUE)
        SetConsoleMode(g_console, g_saved_mode);
    return FALSE; /* the default handler still ends the process */
}

#else

struct termios g_saved;
volatile sig_atomic_t g_echo_off = 0;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

/* A terminal left without echo would outlive the process; put it back, then die as asked. */
void restore_and_reraise(int sig)
{
    if (g_echo_off)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so the default action takes effect once
    // this handler returns.
    raise(sig);
}

#endif

} /* namespace */

bool stdin_is_terminal()
{
#if defined(_WIN32)
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return isatty(STDIN_FILENO) == 1;
#endif
}

bool read_hidden_line(const char *prompt, std::string &line)
{
    line.clear();
    /* The prompt comes once the echo is off, so that nothing typed after it shows. */
    auto ask = [prompt] {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    };
#if defined(_WIN32)
    g_console = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(g_console, &g_saved_mode))
        return false;
    SetConsoleCtrlHandler(restore_on_ctrl, TRUE);
    SetConsoleMode(g_console, (g_saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                  ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    ask();
    bool ok = false;
    for (;;) {
        char c;
        DWORD n = 0;
        if (!ReadConsoleA(g_console, &c, 1, &n, nullptr) || n == 0)
            break;
        if (c == '\n') {
            ok = true;
            break;
        }
        line += c;
    }
    SetConsoleMode(g_console, g_saved_mode);
    SetConsoleCtrlHandler(restore_on_ctrl, FALSE);
    std::fputs("\n", stderr); /* the Enter that was not echoed */
#else
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = restore_and_reraise;
    sigemptyset(&sa.sa_mask);
    struct sigaction old[sizeof kSignals / sizeof kSignals[0]];
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &sa, &old[i]);

    struct termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    g_echo_off = 1;
    bool ok = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (ok) {
        ask();
        ok = false;
        for (;;) {
            char c;
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n <= 0)
                break;
            if (c == '\n') {
                ok = true;
                break;
            }
            line += c;
        }
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_echo_off = 0;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &old[i], nullptr);
#endif
    drop_line_end(line);
    return ok;
}

bool read_stdin(std::string &text, std::size_t limit)
{
    text.clear();
#if defined(_WIN32)
    /* Line ends are the tool's business, not the C runtime's. */
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    char buf[4096];
    // Stops at limit + 3 bytes or more, so losing a two-byte line end still leaves an overlong
    // input above limit: with limit 10, 13 bytes less 2 is 11.
    while (text.size() <= limit + 2) {
        std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
        text.append(buf, n);
        if (n < sizeof buf)
            break;
    }
    if (std::ferror(stdin))
        return false;
    drop_line_end(text);
    if (text.size() > limit + 1)
        text.resize(limit + 1);
    return true;
}

} /* namespace tools::password */
