/* XML rules of this library's CIB traffic: which caller texts may go into the CIB, the ids of
 * our own constraints, and Pacemaker's libxml2 hooks on a holder's thread (holder_xml.cpp; the
 * library calls nothing of Pacemaker's). Pure functions, except pcmk_xml_thread_init, which
 * changes the calling thread's libxml2 state. */
#ifndef YONDRA_PCMK_XML_H
#define YONDRA_PCMK_XML_H

#include <string>

namespace pcmkapi {

/* True when `text` is valid UTF-8 whose every character the CIB carries exactly: what XML 1.0
 * can hold (no surrogates, no U+FFFE/U+FFFF) less the ASCII control characters. XML allows
 * tab, newline, carriage return and DEL, but Pacemaker writes them back as blanks or as
 * backslash escapes. */
bool cib_text_ok(const char *text);

/* The same for a text that goes into a CIB id: non-empty, and characters an XML name holds
 * (letters, digits, '-', '_', '.', and non-ASCII letters; no ':' and no blank). */
bool xml_id_text_ok(const char *text);

/* Id of our preference for `group` on one node, and of our ban of `group` from `node`. The
 * node's name is encoded so that no two (group, node) pairs share an id, whatever '-' they
 * hold: "<prefix>offline-<len(group)>-<group>-<node>". */
std::string online_constraint_id(const std::string &group);
std::string offline_constraint_id(const std::string &group, const std::string &node);
extern const char *const kOurPrefix; /* every id this library writes begins with it */

/* Sets Pacemaker's XML hooks for the calling thread. libxml2 2.9 keeps the node hooks per
 * thread but its setter writes only the copy of its first thread: when the host used libxml2
 * before us, our thread's copy stays empty and Pacemaker's checks abort on nodes without its
 * private data. Call on each thread that makes Pacemaker calls, before its first. */
void pcmk_xml_thread_init();

} /* namespace pcmkapi */

#endif
