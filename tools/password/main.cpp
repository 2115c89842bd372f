/* yondra-password: makes the encoded form of a resource's Password attribute, or checks one. */
#include <cstdio>
#include <cstring>
#include <string>

#include "terminal.h"
#include "tools/common/password_codec.h"

namespace {

const char kUsage[] =
    "usage: yondra-password            encode a password read from the terminal (asked twice,\n"
    "                                  without echo) or from standard input (one line)\n"
    "       yondra-password --check ENCODED | --check -\n"
    "                                  whether an encoded text decodes, and its length\n"
    "                                  ('-': the text is read from standard input)\n"
    "       yondra-password --version | --help\n"
    "exit status: 0 success, 1 not read / entries differ / does not decode, 2 refused or usage\n";

// Returns the exit status, so a caller can report and leave in one statement.
int usage_error(const char *why)
{
    std::fprintf(stderr, "yondra-password: %s\n%s", why, kUsage);
    return 2;
}

/* Overwrites a secret before its storage goes back to the heap. */
void wipe(std::string &s)
{
    // The volatile writes keep the compiler from dropping stores to memory that is not read again.
    // They must precede clear(), after which size() is 0 and the loop would overwrite nothing.
    volatile char *p = s.empty() ? nullptr : &s[0];
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

int check(const char *arg)
{
    std::string text;
    if (std::strcmp(arg, "-") == 0) {
        if (!tools::password::read_stdin(text, tools::password::kMaxEncoded)) {
            std::fprintf(stderr, "yondra-password: cannot read standard input\n");
            return 1;
        }
    } else {
        text = arg;
    }
    tools::password::Check r = tools::password::check_encoded(text);
    wipe(text);
    if (!r.decodes) {
        std::printf("does not decode: %s\n", r.problem.c_str());
        return 1;
    }
    std::printf("decodes: a password of %zu character%s\n", r.length, r.length == 1 ? "" : "s");
    return 0;
}

/* Says why a password cannot be encoded, and forgets it; false when it can. */
bool refused(std::string &password)
{
    std::string why = tools::password::refusal(password);
    if (why.empty())
        return false;
    wipe(password);
    std::fprintf(stderr, "yondra-password: refused: %s\n", why.c_str());
    return true;
}

int encode()
{
    std::string password;
    if (tools::password::stdin_is_terminal()) {
        if (!tools::password::read_hidden_line("Password: ", password)) {
            std::fprintf(stderr, "yondra-password: no password read\n");
            return 1;
        }
        if (refused(password))
            return 2;
        std::string again;
        bool read = tools::password::read_hidden_line("Password again: ", again);
        bool same = read && again == password;
        wipe(again);
        if (!same) {
            wipe(password);
            std::fprintf(stderr, "yondra-password: %s\n",
                         read ? "the two entries differ" : "no password read");
            return 1;
        }
    } else {
        if (!tools::password::read_stdin(password, tools::password::kMaxPassword)) {
            std::fprintf(stderr, "yondra-password: cannot read standard input\n");
            return 1;
        }
        if (refused(password))
            return 2;
    }
    std::string encoded = tools::password::encode_random(password);
    wipe(password);
    std::printf("%s\n", encoded.c_str());
    wipe(encoded);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} /* namespace */

// --version and --help count only when they stand alone; with a further argument they end as
// unknown options.
int main(int argc, char **argv)
{
    if (argc == 1)
        return encode();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("yondra-password %s\n", YONDRA_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--check") == 0) {
        // The value itself is not examined for a leading '-', so a lone "-" reaches check.
        if (argc != 3)
            return usage_error("--check takes one encoded text, or '-' for standard input");
        return check(argv[2]);
    }
    // An empty argument is answered here too, as its first character is the terminating null.
    if (argv[1][0] != '-')
        return usage_error("the password is never taken from the command line, where other "
                           "users can see it; give it on the terminal or standard input");
    // The temporary string lives until the whole expression ends, so its c_str() stays valid
    // during the call.
    return usage_error((std::string("unknown option ") + argv[1]).c_str());
}
