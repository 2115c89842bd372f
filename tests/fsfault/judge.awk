# Judges one faulted host run against the fault-free run of the same scenario.
#   awk -v mode=single|readonly|nodir -v label=TEXT -f judge.awk BASE_TIMELINE CASE_TIMELINE
# Prints "FAIL label: why" for every broken rule and "LATER label: ..." (information) for
# calls after a single fault that answer differently from the fault-free run.
#
# A timeline is parsed into calls (the "t=... ENTRY RES -> ANSWER | markers: ..." lines, the
# indented lines under them, and the "fsfault:" notes the preloaded library wrote while the
# call ran) and a skeleton: the host's own lines, and blocks of consecutive
# calls with the same entry point and resource. A monitor "until" loop that runs longer or
# shorter only changes the length of its block, so calls are aligned block by block.

function fail(why) { print "FAIL " label ": " why; failed = 1 }

function add_skel(f, item) { nskel[f]++; skel[f, nskel[f]] = item }

function parse(f, line,    rest, key, ans, cut) {
    nline[f]++
    text[f, nline[f]] = line
    if (line ~ /^fsfault: /) {
        pending[f] = pending[f] line "\n"
        if (first_note[f] == 0)
            first_note[f] = nline[f]
        return
    }
    if (line ~ /^  /) {
        if (ncall[f] > 0)
            msgs[f, ncall[f]] = msgs[f, ncall[f]] substr(line, 3) "\n"
        return
    }
    if (line ~ /^step \/steps\/[0-9]+ failed: /)
        return
    rest = line
    sub(/^t=-?[0-9.]+s /, "", rest)
    cut = index(rest, " -> ")
    if (line ~ /^t=/ && cut > 0 && rest ~ / \| markers: [^ ]+ \| remote: [a-z]+$/) {
        key = substr(rest, 1, cut - 1)
        ans = substr(rest, cut + 4)
        sub(/ .*/, "", ans)
        c = ++ncall[f]
        ckey[f, c] = key
        cans[f, c] = ans
        cline[f, c] = line
        cnotes[f, c] = pending[f]
        pending[f] = ""
        if (last_block_key[f] == key) {
            blen[f, nskel[f]]++
        } else {
            add_skel(f, "B:" key)
            bfirst[f, nskel[f]] = c
            blen[f, nskel[f]] = 1
            last_block_key[f] = key
        }
        cblock[f, c] = nskel[f]
        cpos[f, c] = blen[f, nskel[f]]
        return
    }
    # The host's own lines: their number is fixed by the steps, their text (a "show" of a
    # state, a call count) may follow the agent's changed answers.
    add_skel(f, "L")
    last_block_key[f] = ""
}

# The fault-free call that case call c stands for: same block, same place, or the block's
# last call when the case's block ran longer.
function aligned(c,    s, j) {
    s = cblock[1, c]
    j = cpos[1, c]
    if (j > blen[0, s])
        j = blen[0, s]
    return bfirst[0, s] + j - 1
}

function entry_of(c) { return substr(ckey[1, c], 1, index(ckey[1, c], " ") - 1) }

# The answers that admit a fault: unknown for the monitor, 1 for the commands, none at all
# for open, close and attr_changed.
function fault_answer(c,    e) {
    e = entry_of(c)
    if (e == "monitor")
        return cans[1, c] == "MON_UNKNOWN"
    if (e == "online" || e == "offline" || e == "clean")
        return cans[1, c] == "1"
    return cans[1, c] == "-"
}

function has_msg(c, needle) { return index("\n" msgs[1, c], "\n[370] " needle) > 0 }

function has_msg_with(c, start, tail,    rest, at, line) {
    rest = "\n" msgs[1, c]
    while ((at = index(rest, "\n[370] " start)) > 0) {
        rest = substr(rest, at + 1)
        line = substr(rest, 1, index(rest, "\n") - 1)
        if (tail == "" || index(line, tail) > 0)
            return 1
    }
    return 0
}

function shown(c) { return "call " c " (" cline[1, c] ")" }

# The verb of message 370 for a faulted kind of marker op.
function verb(kind) {
    if (kind == "test") return "testing the Cookie"
    if (kind == "create") return "setting the Cookie"
    if (kind == "remove") return "deleting the Cookie"
    return ""
}

function shapes_match(    s) {
    if (nskel[0] != nskel[1])
        return 0
    for (s = 1; s <= nskel[0]; ++s)
        if (skel[0, s] != skel[1, s])
            return 0
    return 1
}

function judge_single(    p, c, b, parts, kind, path, errtext, want, i, later, count) {
    if (notes == 0) {
        fail("the fault was never reached")
        return
    }
    if (notes > 1) {
        fail(notes " ops failed instead of one")
        return
    }
    split(text[1, first_note[1]], parts, " ")
    for (p = 1; p < first_note[1]; ++p)
        if (text[0, p] != text[1, p]) {
            fail("before the fault, line " p " differs: \"" text[1, p] "\" instead of \"" text[0, p] "\"")
            return
        }
    kind = parts[2]
    path = parts[5]
    errtext = text[1, first_note[1]]
    for (i = 1; i <= 5; ++i)
        errtext = substr(errtext, index(errtext, " ") + 1)
    for (c = 1; c <= ncall[1]; ++c)
        if (cnotes[1, c] != "")
            break
    if (c > ncall[1]) {
        fail("the fault happened outside an entry-point call")
        return
    }
    b = c
    if (cans[1, c] != cans[0, b] && !(fault_answer(c) && has_msg(c, "Error in ")))
        fail("faulted " shown(c) " answers " cans[1, c] ", the fault-free run " cans[0, b] \
             (fault_answer(c) ? " (and no message 370 says why)" : ""))
    want = verb(kind)
    if (want != "" && !has_msg(c, "Error in " want " " path ". Error Message: " errtext))
        fail("faulted " shown(c) " logs no \"[370] Error in " want " " path ". Error Message: " errtext "\"")

    if (!shapes_match()) {
        print "LATER " label ": the timeline's steps differ after the fault"
        return
    }
    later = ""
    count = 0
    for (c = c + 1; c <= ncall[1]; ++c) {
        b = aligned(c)
        if (cans[1, c] == cans[0, b])
            continue
        ++count
        later = later (count > 1 ? "; " : "") "call " c " " ckey[1, c] " " cans[0, b] "->" cans[1, c]
    }
    if (count > 0)
        print "LATER " label ": " later
}

function judge_whole(    c, b, e) {
    if (pending[1] != "")
        fail("an op failed outside an entry-point call: " pending[1])
    if (mode == "readonly" && !shapes_match()) {
        fail("the timeline's steps differ from the fault-free run")
        return
    }
    for (c = 1; c <= ncall[1]; ++c) {
        if (mode == "nodir") {
            if (cnotes[1, c] == "") {
                e = entry_of(c)
                if (e != "attr_changed" && e != "open" && e != "close" &&
                    cans[1, c] != "2" && cans[1, c] != "MON_UNKNOWN")
                    fail(shown(c) " answers " cans[1, c] " without having made its marker directory")
                continue
            }
            if (!fault_answer(c))
                fail(shown(c) " could not make its marker directory yet answers " cans[1, c])
            if (!has_msg_with(c, "Error in creating the Cookies directory ", "Error Message: Permission denied"))
                fail(shown(c) " could not make its marker directory and logs no \"[370] Error in creating the Cookies directory ...: Permission denied\"")
            continue
        }
        b = aligned(c)
        if (cnotes[1, c] == "") {
            if (cans[1, c] != cans[0, b])
                fail(shown(c) " met no fault yet answers " cans[1, c] ", the fault-free run " cans[0, b])
            continue
        }
        if (!has_msg_with(c, "Error in ", "Error Message: Read-only file system"))
            fail(shown(c) " met a read-only directory and logs no \"[370] Error in ...: Read-only file system\"")
        if (cans[1, c] != cans[0, b] && !fault_answer(c))
            fail(shown(c) " answers " cans[1, c] ", the fault-free run " cans[0, b])
    }
}

FNR == 1 { f = (NR == 1) ? 0 : 1 }
{ parse(f, $0) }
f == 1 && /^fsfault: / { ++notes }

END {
    if (text[1, nline[1]] !~ /^outstanding API objects: /)
        fail("the run did not reach its end (last line: \"" text[1, nline[1]] "\")")
    if (mode == "single")
        judge_single()
    else
        judge_whole()
    exit failed
}
