/* JSON input files whose every error names its place: "LINE:COLUMN" for a syntax error, a
 * JSON pointer ("/steps/3/call") for a value that is wrong. Free functions over the parsed
 * document (keys in file order); they throw JsonError and keep no state of their own. */
#ifndef YONDRA_TOOLS_COMMON_JSON_PLACES_H
#define YONDRA_TOOLS_COMMON_JSON_PLACES_H

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tools {

using Json = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
public:
    JsonError(std::string place, const std::string &problem)
        : std::runtime_error(problem), place_(std::move(place))
    {
    }
    const std::string &place() const { return place_; }

private:
    std::string place_;
};

/* The whole text parsed; a syntax error or a duplicate key (which the library would let
 * pass, the last one winning) throws with its place. */
Json parse_with_places(const std::string &text);

/* Pointers: ptr plus one key (escaped as a pointer token) or one index. */
std::string child(const std::string &ptr, const std::string &key);
std::string child(const std::string &ptr, size_t index);

/* Texts for messages. */
std::string type_name(const Json &j); /* "a string", "an integer", ... */
std::string qt(const std::string &s); /* "\"s\"" */
std::string join(const std::vector<std::string> &items, const char *sep = ", ");

[[noreturn]] void fail(const std::string &ptr, const std::string &problem); /* "/" for "" */

/* Whether key is one of allowed. */
bool key_allowed(const std::string &key, std::initializer_list<const char *> allowed);

/* The checks: each throws with ptr (or the offending child's pointer) as the place. */
void expect_type(const Json &j, const std::string &ptr, Json::value_t type, const char *wanted);
void check_keys(const Json &j, const std::string &ptr, std::initializer_list<const char *> allowed);
const Json *find(const Json &obj, const char *key); /* null when absent */
const Json &require(const Json &obj, const std::string &ptr, const char *key);
std::string get_string(const Json &j, const std::string &ptr);
bool get_bool(const Json &j, const std::string &ptr);
int64_t get_int(const Json &j, const std::string &ptr, int64_t lo, int64_t hi);
int32_t get_int32(const Json &j, const std::string &ptr, int64_t lo = INT32_MIN,
                  int64_t hi = INT32_MAX);
std::vector<std::string> get_string_list(const Json &j, const std::string &ptr);
/* A group state: a number, or bit names joined by '|'. */
uint32_t get_state(const Json &j, const std::string &ptr);

} /* namespace tools */

#endif
