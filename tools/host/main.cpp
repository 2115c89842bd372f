/* yondra-host: the command line of the scenario runner. Reads a scenario, runs it and prints
 * its timeline, or compares the timeline with an expected transcript. */
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "tools/common/platform_io.h"
#include "tools/host/diff.h"
#include "tools/host/runner.h"
#include "tools/host/scenario.h"

namespace tools::host {
namespace {

const char *const kUsage =
    "usage: yondra-host [--module PATH] [--full-log] [--trace] [--expect FILE] [--keep-going]\n"
    "                   [--no-marker-dir] SCENARIO.json\n"
    "  --module PATH  the agent module (default: next to this program)\n"
    "  --full-log     every framework log record under each call\n"
    "  --trace        the API call trace under each call\n"
    "  --expect FILE  compare the output with FILE: exit 0 when equal, else show the\n"
    "                 differences and exit 1\n"
    "  --keep-going   a failed expect or until does not stop the run (the status still says so)\n"
    "  --no-marker-dir  make HRX_HOME without bin/Yondra, for the agent to create\n"
    "exit status: 0 success, 1 module or run failure, 2 bad scenario or usage\n";

// An empty expect means that no comparison was asked for. An empty scenario means that no file
// name has been seen yet, which is how parse_options tells a second one from the first.
struct Options {
    RunOptions run;
    std::string expect;
    std::string scenario;
};

std::string base_name(const std::string &path)
{
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Returns -1 when the run should go on, otherwise the exit status to leave with: 0 after --help, 2
// for a usage error. run_host relies on real statuses being zero or more. Arguments are handled
// from left to right, so --help wins over a mistake that comes after it but not over one before
// it.
int parse_options(int argc, char **argv, Options *opt)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference: taking the value moves the loop past it. The next argument is
        // taken whatever it looks like, so "--expect --trace" compares with a file named "--trace"
        // and leaves tracing off.
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "yondra-host: %s needs a value\n%s", name, kUsage);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--module") {
            const char *v = value("--module");
            if (!v)
                return 2;
            opt->run.module = v;
        } else if (a == "--expect") {
            const char *v = value("--expect");
            if (!v)
                return 2;
            opt->expect = v;
        } else if (a == "--full-log") {
            opt->run.full_log = true;
        } else if (a == "--trace") {
            opt->run.trace = true;
        } else if (a == "--keep-going") {
            opt->run.keep_going = true;
        } else if (a == "--no-marker-dir") {
            opt->run.no_marker_dir = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "yondra-host: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (!opt->scenario.empty()) {
            std::fprintf(stderr, "yondra-host: one scenario at a time\n%s", kUsage);
            return 2;
        } else {
            opt->scenario = a;
        }
    }
    if (opt->scenario.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    return -1;
}

int run_host(int argc, char **argv)
{
    Options opt;
    int status = parse_options(argc, argv, &opt);
    if (status >= 0)
        return status;

    Scenario sc;
    try {
        // A ScenarioError also carries the place in the JSON, which is printed after the file
        // name. Other failures, such as a file that cannot be opened, have just a message.
        sc = load_scenario(opt.scenario);
    } catch (const ScenarioError &e) {
        std::fprintf(stderr, "yondra-host: %s:%s: %s\n", opt.scenario.c_str(), e.place().c_str(),
                     e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "yondra-host: %s: %s\n", opt.scenario.c_str(), e.what());
        return 2;
    }

    std::string expected;
    if (!opt.expect.empty()) {
        // Read before the run, so a wrong path ends the program without loading the module.
        std::ifstream in(opt.expect, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "yondra-host: cannot read the expected transcript %s\n",
                         opt.expect.c_str());
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        expected = text.str();
    }

    Output out(!opt.expect.empty());
    int result = run_scenario(opt.run, std::move(sc), out);
    tools::unset_environment("HRX_HOME");
    if (opt.expect.empty())
        return result;

    // The comparison comes before the run's own result: when the texts differ, the diff is shown
    // and the status is 1 whether or not the steps went well.
    std::string diff = unified_diff(split_lines(expected), split_lines(out.text()), opt.expect);
    if (!diff.empty()) {
        std::fputs(diff.c_str(), stdout);
        std::printf("yondra-host: the output differs from %s\n", opt.expect.c_str());
        return 1;
    }
    // A transcript may itself contain a failed step. Then the text matches but the run still
    // returned 1, and that status is kept. The output was held back in the buffer until now, so it
    // is printed here to show what failed.
    if (result != 0) {
        std::fputs(out.text().c_str(), stdout);
        return result;
    }
    std::printf("yondra-host: the output matches %s\n", base_name(opt.expect).c_str());
    return 0;
}

} /* namespace */
} /* namespace tools::host */

int main(int argc, char **argv)
{
    // Last stop for exceptions that run_host does not handle, such as the std::logic_error the
    // runner throws for a missing resource. They end in status 1, like a failed run.
    try {
        return tools::host::run_host(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "yondra-host: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "yondra-host: unexpected failure\n");
    }
    return 1;
}
