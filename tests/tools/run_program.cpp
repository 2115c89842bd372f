#include "run_program.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p)
{
    // Binary mode keeps the bytes as the child wrote them; line ends are left to text_of().
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Programs write Windows line ends there; the tests compare lines. */
std::string text_of(std::string s)
{
#if defined(_WIN32)
    std::string t;
    // Only a "\r" directly before "\n" is dropped: "a\r\nb" becomes "a\nb", while a lone "\r" or
    // one at the very end stays.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            t += s[i];
    }
    return t;
#else
    return s;
#endif
}

#if defined(_WIN32)
/* Quoting that the C runtime's argument splitting undoes. */
std::string quote(const std::string &arg)
{
    std::string q = "\"";
    // Backslashes are counted, not copied, until the next character is known, because their
    // meaning depends on whether a quote follows.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Before a quote each backslash is doubled and one more escapes the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            q.append(2 * backslashes + 1, '\\');
            q += '"';
        } else {
            q.append(backslashes, '\\');
            q += c;
        }
        backslashes = 0;
    }
    // The closing quote follows, so trailing backslashes are doubled too; otherwise an argument
    // ending in one would escape that quote and run into the next argument.
    q.append(2 * backslashes, '\\');
    return q + "\"";
}

HANDLE open_inheritable(const fs::path &p, bool write)
{
    // TRUE makes the handle inheritable; without it the child could not use the handle passed in
    // STARTUPINFO.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(p.string().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

} /* namespace */

fs::path scratch_directory(const std::string &tag)
{
    static std::atomic<int> counter{0};
#if defined(_WIN32)
    unsigned long pid = GetCurrentProcessId();
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    fs::path dir = fs::temp_directory_path() /
                   ("yondra-" + tag + "-" + std::to_string(pid) + "-" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string own_directory()
{
#if defined(_WIN32)
    char buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    fs::path self(std::string(buf, n));
#else
    fs::path self = fs::read_symlink("/proc/self/exe");
#endif
    return self.parent_path().string() + static_cast<char>(fs::path::preferred_separator);
}

std::string program_path(const std::string &name)
{
#if defined(_WIN32)
    return own_directory() + name + ".exe";
#else
    return own_directory() + name;
#endif
}

ProgramRun run_program(const std::string &name, const std::vector<std::string> &args,
                       const std::string &input)
{
    const fs::path dir = scratch_directory("run");
    const fs::path in = dir / "in", out = dir / "out", err = dir / "err";
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    const std::string program = program_path(name);
    ProgramRun r;
#if defined(_WIN32)
    std::string cmd = quote(program);
    for (const std::string &a : args)
        cmd += " " + quote(a);
    HANDLE hin = open_inheritable(in, false), hout = open_inheritable(out, true),
           herr = open_inheritable(err, true);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hin;
    si.hStdOutput = hout;
    si.hStdError = herr;
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &si, &pi);
    CloseHandle(hin);
    CloseHandle(hout);
    CloseHandle(herr);
    if (!started)
        throw std::runtime_error("cannot start " + program);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    r.status = static_cast<int>(code);
#else
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fi < 0 || fo < 0 || fe < 0)
            _exit(126);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
#endif
    r.out = text_of(slurp(out));
    r.err = text_of(slurp(err));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return r;
}
