#include "tools/common/json_places.h"

#include <algorithm>
#include <set>

#include "tools/common/names.h"

namespace tools {

namespace {

std::string escape_token(const std::string &key)
{
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

/* Keeps track of where the parser is, to name the place of a duplicate key. */
struct DuplicateKeyCheck {
    struct Frame {
        bool array = false;
        long index = -1;
        std::string key;
        std::set<std::string> keys;
    };
    std::vector<Frame> frames;

    std::string pointer() const
    {
        std::string p;
        for (const auto &f : frames)
            p += f.array ? "/" + std::to_string(f.index) : "/" + escape_token(f.key);
        return p;
    }

    void element()
    {
        if (!frames.empty() && frames.back().array)
            ++frames.back().index;
    }

    bool operator()(int depth, Json::parse_event_t event, Json &parsed)
    {
        (void)depth;
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            element();
            frames.push_back(Frame{});
            frames.back().array = event == Json::parse_event_t::array_start;
            break;
        case Json::parse_event_t::key: {
            Frame &f = frames.back();
            f.key = parsed.get<std::string>();
            if (!f.keys.insert(f.key).second)
                fail(pointer(), "duplicate key " + qt(f.key));
            break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!frames.empty())
                frames.pop_back();
            break;
        case Json::parse_event_t::value: element(); break;
        }
        return true;
    }
};

std::string line_column(const std::string &text, size_t byte)
{
    /* The library counts the byte that failed from 1; clamp for errors at the very end. */
    size_t upto = std::min(byte > 0 ? byte - 1 : 0, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

/* The library's message, less its own prefix and its own idea of the position. */
std::string syntax_problem(const std::string &what)
{
    std::string s = what;
    size_t bracket = s.find("] ");
    if (bracket != std::string::npos && s.compare(0, 1, "[") == 0)
        s = s.substr(bracket + 2);
    size_t colon = s.find(": ");
    if (s.compare(0, 11, "parse error") == 0 && colon != std::string::npos)
        s = s.substr(colon + 2);
    return "JSON syntax error: " + s;
}

} /* namespace */

Json parse_with_places(const std::string &text)
{
    try {
        DuplicateKeyCheck check;
        return Json::parse(text, std::ref(check));
    } catch (const Json::parse_error &e) {
        throw JsonError(line_column(text, e.byte), syntax_problem(e.what()));
    } catch (const Json::exception &e) {
        throw JsonError("/", syntax_problem(e.what()));
    }
}

std::string child(const std::string &ptr, const std::string &key)
{
    return ptr + "/" + escape_token(key);
}

std::string child(const std::string &ptr, size_t index)
{
    return ptr + "/" + std::to_string(index);
}

void fail(const std::string &ptr, const std::string &problem)
{
    throw JsonError(ptr.empty() ? std::string("/") : ptr, problem);
}

std::string type_name(const Json &j)
{
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a fraction";
    default: return "an unexpected value";
    }
}

std::string qt(const std::string &s) { return "\"" + s + "\""; }

std::string join(const std::vector<std::string> &items, const char *sep)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += sep;
        out += items[i];
    }
    return out;
}

bool key_allowed(const std::string &key, std::initializer_list<const char *> allowed)
{
    for (const char *a : allowed)
        if (key == a)
            return true;
    return false;
}

void expect_type(const Json &j, const std::string &ptr, Json::value_t type, const char *wanted)
{
    bool ok = j.type() == type ||
              (type == Json::value_t::number_integer && j.type() == Json::value_t::number_unsigned);
    if (!ok)
        fail(ptr, std::string("expected ") + wanted + ", found " + type_name(j));
}

void check_keys(const Json &j, const std::string &ptr, std::initializer_list<const char *> allowed)
{
    expect_type(j, ptr, Json::value_t::object, "an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (key_allowed(it.key(), allowed))
            continue;
        std::vector<std::string> names(allowed.begin(), allowed.end());
        fail(child(ptr, it.key()), "unknown key " + qt(it.key()) +
                                       (names.empty() ? std::string(" (no keys are allowed here)")
                                                      : " (allowed: " + join(names) + ")"));
    }
}

const Json *find(const Json &obj, const char *key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json &require(const Json &obj, const std::string &ptr, const char *key)
{
    const Json *v = find(obj, key);
    if (!v)
        fail(ptr, std::string("missing key ") + qt(key));
    return *v;
}

std::string get_string(const Json &j, const std::string &ptr)
{
    expect_type(j, ptr, Json::value_t::string, "a string");
    return j.get<std::string>();
}

bool get_bool(const Json &j, const std::string &ptr)
{
    expect_type(j, ptr, Json::value_t::boolean, "a boolean");
    return j.get<bool>();
}

int64_t get_int(const Json &j, const std::string &ptr, int64_t lo, int64_t hi)
{
    expect_type(j, ptr, Json::value_t::number_integer, "an integer");
    auto out_of_range = [&](const std::string &value) {
        fail(ptr, "integer " + value + " is out of range (" + std::to_string(lo) + " to " +
                      std::to_string(hi) + ")");
    };
    int64_t v;
    if (j.type() == Json::value_t::number_unsigned) {
        uint64_t u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(hi))
            out_of_range(std::to_string(u));
        v = static_cast<int64_t>(u);
    } else {
        v = j.get<int64_t>();
    }
    if (v < lo || v > hi)
        out_of_range(std::to_string(v));
    return v;
}

int32_t get_int32(const Json &j, const std::string &ptr, int64_t lo, int64_t hi)
{
    return static_cast<int32_t>(get_int(j, ptr, lo, hi));
}

std::vector<std::string> get_string_list(const Json &j, const std::string &ptr)
{
    expect_type(j, ptr, Json::value_t::array, "an array of strings");
    std::vector<std::string> out;
    for (size_t i = 0; i < j.size(); ++i)
        out.push_back(get_string(j[i], child(ptr, i)));
    return out;
}

uint32_t get_state(const Json &j, const std::string &ptr)
{
    if (j.is_string()) {
        std::string text = j.get<std::string>();
        if (text.empty())
            fail(ptr, "empty state name");
        uint32_t state = 0;
        std::string word;
        if (!parse_state_names(text, &state, &word))
            fail(ptr, "unknown state name " + qt(word) +
                          " (use OFFLINE, FAULTED, ONLINE, PARTIAL, STARTING, STOPPING joined "
                          "by |, or a number)");
        return state;
    }
    if (!j.is_number_integer())
        fail(ptr, "expected a state (an integer or a name such as \"OFFLINE|STARTING\"), found " +
                      type_name(j));
    return static_cast<uint32_t>(get_int(j, ptr, 0, UINT32_MAX));
}

} /* namespace tools */
