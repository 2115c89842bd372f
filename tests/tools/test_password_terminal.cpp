/* yondra-password on a terminal (a pseudo-terminal here): asked twice, nothing echoed, the
 * terminal's echo back on however the program ends. */
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "cluster/cluster.h"
#include "run_program.h"

namespace {

class Terminal {
public:
    Terminal()
    {
        // The path is worked out before the fork, so the child has nothing left to do but exec.
        std::string program = program_path("yondra-password");
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Terminal()
    {
        // status_ is still negative when finish() was not reached, as after a failed ASSERT; the
        // child is then killed and reaped here so that it does not outlive the test.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }

    /* Reads until text has appeared in the output (true) or 10 s pass or the program ends. */
    bool wait_for(const std::string &text)
    {
        while (seen_.find(text, scanned_) == std::string::npos) {
            if (!read_some())
                return false;
        }
        scanned_ = seen_.find(text, scanned_) + text.size();
        return true;
    }
    void type(const std::string &keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    /* Echo flag of the terminal, as the program leaves it. */
    bool echo_on() const
    {
        // The settings belong to the terminal, not to the process, so they can be read through the
        // master after the program has ended.
        struct termios t;
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

    /* Waits for the end, reading the rest; exit status or 128 + signal. */
    int finish()
    {
        // The output is drained before waitpid(), since a program blocked on a full terminal
        // buffer would never end.
        while (read_some()) {
        }
        int st = 0;
        waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    const std::string &output() const { return seen_; }

private:
    bool read_some()
    {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0)
            return false; /* EIO once the program has closed its side */
        seen_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string seen_;
    size_t scanned_ = 0;
};

// The encoded text is the last thing printed, after the prompts. The terminal turns "\n" into
// "\r\n", so both are stripped. With no line break left, npos + 1 is 0 and the whole text is the
// line.
std::string last_line(const std::string &out)
{
    std::string text = out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string line = text.substr(text.find_last_of('\n') + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} /* namespace */

TEST(PasswordTerminal, AsksTwiceWithoutEchoAndEncodes)
{
    Terminal t;
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("Password: ")) << t.output();
    t.type("s3cret!\n");
    ASSERT_TRUE(t.wait_for("Password again: ")) << t.output();
    t.type("s3cret!\n");
    ASSERT_EQ(t.finish(), 0) << t.output();
    // The terminal would send typed keys back into the same output, so the password's absence
    // there shows that echo was off at both prompts.
    EXPECT_EQ(t.output().find("s3cret"), std::string::npos) << "echoed: " << t.output();
    EXPECT_TRUE(t.echo_on());

    char field[YNA_NAME_SIZE] = {};
    copy_bounded(field, last_line(t.output()).c_str(), sizeof field);
    ASSERT_EQ(decode_password(field, nullptr, 0), 0) << t.output();
    EXPECT_STREQ(field, "s3cret!");
}

TEST(PasswordTerminal, DifferentEntriesGiveNoOutput)
{
    Terminal t;
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("Password: "));
    t.type("abc\n");
    ASSERT_TRUE(t.wait_for("Password again: "));
    t.type("abd\n");
    // Status 1 is for entries that differ; an entry the encoding cannot carry gives 2, as the next
    // test expects.
    EXPECT_EQ(t.finish(), 1);
    EXPECT_NE(t.output().find("the two entries differ"), std::string::npos) << t.output();
    EXPECT_TRUE(t.echo_on());
}

TEST(PasswordTerminal, RefusedFirstEntryIsNotAskedAgain)
{
    Terminal t;
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("Password: "));
    t.type("caf\xc3\xa9\n");
    EXPECT_EQ(t.finish(), 2);
    EXPECT_NE(t.output().find("not printable ASCII"), std::string::npos) << t.output();
    // The bad character is reported straight after the first entry, without the second prompt.
    EXPECT_EQ(t.output().find("again"), std::string::npos) << t.output();
    EXPECT_TRUE(t.echo_on());
}

TEST(PasswordTerminal, InterruptLeavesTheEchoOn)
{
    Terminal t;
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("Password: "));
    EXPECT_FALSE(t.echo_on()) << "echo still on while the password is typed";
    t.type("half");
    t.type("\x03"); /* the terminal's interrupt character */
    EXPECT_EQ(t.finish(), 128 + SIGINT) << t.output();
    EXPECT_TRUE(t.echo_on());
}
