/* What the stand-in framework's files share, and nothing outside them includes: the log
 * records and registration events kept for the control interface, the log settings, and the
 * one state that holds them (the entry points, cookies and registrations themselves are kept
 * by the framework half that every implementation shares). */
#ifndef YONDRA_STANDIN_FW_H
#define YONDRA_STANDIN_FW_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "hrx_standin.h"

namespace standin::fw {

struct Record {
    int32_t form;
    int32_t level;
    std::string function;
    std::string source;
    int32_t line;
    int32_t msgnum;
    std::string text;
};

struct RegEvent {
    int32_t registered;
    std::string resource;
    std::string resource2;
    std::string attribute;
};

struct State {
    std::mutex mu;
    /* A deque keeps earlier records in place, so texts handed out stay valid. */
    std::deque<Record> records;
    std::deque<RegEvent> events;

    std::string log_file; /* empty: stderr */
    /* Read without the mutex, so that a message nobody keeps costs next to nothing. */
    std::atomic<int32_t> output{1};
    std::atomic<int32_t> record_limit{100000};
    std::once_flag settings_once;
};

/* Never destroyed: a module may still log from its own exit handlers. */
State &state();

/* 1 while debug messages are neither written nor kept: the agent logs dozens per call, and a
 * framework that drops them should do so at the cost of one load. */
extern std::atomic<int32_t> g_debug_dropped;
void refresh_debug_dropped(const State &s);

/* The environment gives the defaults once; control calls made later override them. Must
 * not be called with the state mutex held. */
void load_settings(State &s);

} /* namespace standin::fw */

#endif
