/* Runs one of the build's programs (found next to the running test) with given arguments and
 * standard input, and collects its exit status and output. Each call uses its own temporary
 * files; safe to call from one thread at a time. */
#ifndef YONDRA_TESTS_RUN_PROGRAM_H
#define YONDRA_TESTS_RUN_PROGRAM_H

#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1; /* exit status; 128 + signal when killed by a signal */
    std::string out; /* Windows line ends are read as "\n" */
    std::string err;
};

/* A fresh empty directory under the system's temporary directory, named after tag and this
 * process, so that concurrent test runs never share it. The caller removes it. */
std::filesystem::path scratch_directory(const std::string &tag);

/* The directory of the running test program, with a trailing separator. */
std::string own_directory();

/* name without suffix: "yondra-password" (".exe" is added on Windows). */
std::string program_path(const std::string &name);

ProgramRun run_program(const std::string &name, const std::vector<std::string> &args,
                       const std::string &input = "");

#endif
