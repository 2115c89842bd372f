#include "tools/cluster-run/plan.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "args/schema.h"
#include "tools/common/json_places.h"
#include "tools/common/names.h"
#include "tools/common/password_codec.h"

namespace tools::cluster_run {

namespace {

/* Keys in sorted order: the argument list is laid out, and the first unknown key reported,
 * in that order. */
using json = nlohmann::json;

/* "${NAME}" takes the environment's value, so that one file serves any pair of clusters. */
std::string expand(const std::string &in, const std::string &where)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in.compare(i, 2, "${") != 0) {
            out += in[i];
            continue;
        }
        size_t end = in.find('}', i);
        if (end == std::string::npos)
            throw BadFile(where + ": unclosed ${ in \"" + in + "\"");
        std::string name = in.substr(i + 2, end - i - 2);
        const char *v = std::getenv(name.c_str());
        if (!v)
            throw BadFile(where + ": the environment has no " + name);
        out += v;
        i = end;
    }
    return out;
}

void only_keys(const json &j, const std::string &where, std::initializer_list<const char *> keys)
{
    if (!j.is_object())
        throw BadFile(where + ": not an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!tools::key_allowed(it.key(), keys))
            throw BadFile(where + ": unknown key \"" + it.key() + "\"");
    }
}

std::string text_at(const json &j, const char *key, const std::string &where)
{
    if (!j.contains(key) || !j.at(key).is_string())
        throw BadFile(where + "/" + key + ": a text is required");
    return expand(j.at(key).get<std::string>(), where + "/" + key);
}

/* An integer, or with names a MON_* name. */
int64_t result_value(const json &j, bool names, const std::string &where)
{
    if (j.is_number_integer())
        return j.get<int64_t>();
    int32_t value = 0;
    if (names && j.is_string() && tools::monitor_result_by_name(j.get<std::string>(), &value))
        return value;
    throw BadFile(where + ": not a known name or a number");
}

uint32_t state_value(const json &j, const std::string &where)
{
    if (j.is_number_unsigned())
        return j.get<uint32_t>();
    if (!j.is_string())
        throw BadFile(where + ": a state is a number or bit names joined by |");
    uint32_t state = 0;
    std::string unknown;
    if (!tools::parse_state_names(j.get<std::string>(), &state, &unknown))
        throw BadFile(where + ": not a known name or a number");
    return state;
}

std::vector<std::string> values_of(const json &v, const std::string &where)
{
    std::vector<std::string> out;
    if (v.is_string()) {
        out.push_back(expand(v.get<std::string>(), where));
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string())
                throw BadFile(where + "/" + std::to_string(i) + ": a text is required");
            out.push_back(expand(v[i].get<std::string>(), where));
        }
    } else {
        throw BadFile(where + ": a text or an array of texts is required");
    }
    return out;
}

/* A reader for each kind of step; each gets the whole step, whose one key names the kind. */
StepAction read_call(const json &j, const std::string &where)
{
    only_keys(j, where, {"call", "expect", "until", "every_ms", "max", "reason", "remote"});
    CallStep s;
    s.entry = text_at(j, "call", where);
    /* shutdown comes after the last step, never as one */
    if (tools::entry_slot(s.entry) < 0 || s.entry == "shutdown")
        throw BadFile(where + "/call: unknown entry point \"" + s.entry + "\"");
    bool monitor = s.entry == "monitor";
    if (j.contains("expect")) {
        s.has_expect = true;
        s.expect = result_value(j["expect"], monitor, where + "/expect");
    }
    if (j.contains("until")) {
        if (!monitor)
            throw BadFile(where + "/until: only a monitor repeats");
        s.has_until = true;
        s.until = result_value(j["until"], true, where + "/until");
    }
    if (j.contains("remote")) {
        std::string r = text_at(j, "remote", where);
        if (r != "cached" && r != "none")
            throw BadFile(where + "/remote: \"cached\" or \"none\"");
        s.has_cached = true;
        s.cached = r == "cached";
    }
    s.every_ms = j.value("every_ms", 1000);
    s.max_calls = j.value("max", 10);
    s.reason = j.value("reason", 0);
    return s;
}

StepAction read_set(const json &j, const std::string &where)
{
    only_keys(j, where, {"set"});
    const json &a = j["set"];
    only_keys(a, where + "/set", {"name", "value", "notify"});
    SetStep s;
    s.name = text_at(a, "name", where + "/set");
    if (!a.contains("value"))
        throw BadFile(where + "/set/value: a value (or null to remove) is required");
    s.remove = a["value"].is_null();
    if (!s.remove)
        s.values = values_of(a["value"], where + "/set/value");
    s.notify = a.value("notify", false);
    return s;
}

StepAction read_local_attribute(const json &j, const std::string &where)
{
    only_keys(j, where, {"local_attribute"});
    const json &a = j["local_attribute"];
    only_keys(a, where + "/local_attribute", {"name", "value"});
    LocalAttributeStep s;
    s.name = text_at(a, "name", where + "/local_attribute");
    s.value = text_at(a, "value", where + "/local_attribute");
    return s;
}

StepAction read_file(const json &j, const std::string &where)
{
    only_keys(j, where, {"file"});
    only_keys(j["file"], where + "/file", {"path", "present"});
    FileStep s;
    s.path = text_at(j["file"], "path", where + "/file");
    s.present = j["file"].value("present", true);
    return s;
}

StepAction read_sync(const json &j, const std::string &where)
{
    only_keys(j, where, {"sync", "timeout_s"});
    SyncStep s;
    s.name = text_at(j, "sync", where);
    if (s.name.empty() || s.name.find('/') != std::string::npos)
        throw BadFile(where + "/sync: a plain name is required");
    s.timeout_s = j.value("timeout_s", 120.0);
    return s;
}

StepAction read_wait_state(const json &j, const std::string &where)
{
    only_keys(j, where, {"wait_state"});
    const json &w = j["wait_state"];
    only_keys(w, where + "/wait_state", {"cluster", "node", "state", "within_s"});
    WaitStateStep s;
    s.cluster = text_at(w, "cluster", where + "/wait_state");
    if (s.cluster != "local" && s.cluster != "remote")
        throw BadFile(where + "/wait_state/cluster: \"local\" or \"remote\"");
    s.node = text_at(w, "node", where + "/wait_state");
    if (!w.contains("state"))
        throw BadFile(where + "/wait_state/state: a state is required");
    s.state = state_value(w["state"], where + "/wait_state/state");
    s.within_s = w.value("within_s", 60.0);
    return s;
}

StepAction read_note(const json &j, const std::string &where)
{
    only_keys(j, where, {"note"});
    return NoteStep{text_at(j, "note", where)};
}

struct StepKind {
    const char *key;
    StepAction (*read)(const json &, const std::string &);
};
/* The first key found names the kind, in this order. */
/* clang-format off */
const StepKind kStepKinds[] = {{"call", read_call},
                               {"set", read_set},
                               {"local_attribute", read_local_attribute},
                               {"file", read_file},
                               {"sync", read_sync},
                               {"wait_state", read_wait_state},
                               {"note", read_note}};
/* clang-format on */

Step read_step(const json &j, const std::string &where)
{
    for (const StepKind &k : kStepKinds)
        if (j.contains(k.key))
            return Step{where, k.read(j, where)};
    throw BadFile(where +
                  ": a step is one of call, set, local_attribute, file, sync, wait_state, note");
}

} /* namespace */

Plan load_plan(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw BadFile("cannot read the file");
    json j;
    try {
        j = json::parse(in);
    } catch (const json::parse_error &e) {
        throw BadFile(std::string("JSON syntax error: ") + e.what());
    }
    only_keys(j, "",
              {"description", "resource", "attributes", "local_group", "remote_group", "steps"});
    Plan p;
    p.description = j.value("description", "");
    p.resource = text_at(j, "resource", "");
    p.local_group = text_at(j, "local_group", "");
    p.remote_group = text_at(j, "remote_group", "");
    if (!j.contains("attributes") || !j["attributes"].is_object())
        throw BadFile("/attributes: an object is required");
    for (auto it = j["attributes"].begin(); it != j["attributes"].end(); ++it) {
        std::string where = "/attributes/" + it.key();
        if (it.key() == yna_attribute_name(YNA_ATTR_PASSWORD) && it->is_object()) {
            only_keys(*it, where, {"encode"});
            p.clear_password = text_at(*it, "encode", where);
            p.attributes.push_back({it.key(), {tools::password::encode(p.clear_password, 'A')}});
        } else {
            p.attributes.push_back({it.key(), values_of(*it, where)});
        }
    }
    if (p.clear_password.empty())
        throw BadFile(
            "/attributes/Password: give {\"encode\": clear text}, to read the remote state");
    if (!j.contains("steps") || !j["steps"].is_array())
        throw BadFile("/steps: an array is required");
    for (size_t i = 0; i < j["steps"].size(); ++i)
        p.steps.push_back(read_step(j["steps"][i], "/steps/" + std::to_string(i)));
    return p;
}

} /* namespace tools::cluster_run */
