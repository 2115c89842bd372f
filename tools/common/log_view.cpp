#include "tools/common/log_view.h"

namespace tools {

std::string scrub(std::string text, const std::string &home)
{
    static const std::string kName = "$HRX_HOME";
    if (home.empty())
        return text;
    for (size_t pos = 0; (pos = text.find(home, pos)) != std::string::npos; pos += kName.size())
        text.replace(pos, home.size(), kName);
    return text;
}

std::string log_line(const HRXSiLogRecord &r, const std::string &label, bool full,
                     const std::string &home)
{
    const std::string function = r.function ? r.function : "";
    const std::string text = scrub(r.text ? r.text : "", home);
    const bool numbered = r.form == HRXSI_LOG_NUMBERED;
    if (full && numbered)
        return "  [" + std::to_string(r.msgnum) + "] s" + std::to_string(r.level) + " " + function +
               ": " + text;
    if (full)
        return "  " + function + ": " + text;
    if (numbered)
        return "  [" + std::to_string(r.msgnum) + "] " + text;
    if (function == label)
        return "  " + text;
    return "";
}

std::vector<std::string> LogView::next_lines(const std::string &label, bool full,
                                             const std::string &home)
{
    std::vector<std::string> lines;
    int32_t n = HRXSiFwLogCount();
    for (; seen_ < n; ++seen_) {
        HRXSiLogRecord r{};
        if (HRXSiFwLogGet(seen_, &r) != 0)
            break;
        std::string text = log_line(r, label, full, home);
        if (!text.empty())
            lines.push_back(text);
    }
    return lines;
}

} /* namespace tools */
