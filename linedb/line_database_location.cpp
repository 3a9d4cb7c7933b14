#include "linedb/line_database_location.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace koru {

std::string DefaultLineDatabasePath() {
    namespace fs = std::filesystem;
    const char* state = std::getenv("XDG_STATE_HOME");
    fs::path base;
    if (state != nullptr && fs::path(state).is_absolute()) {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr ? home : ".") / ".local/state";
    }
    return (base / "lumatrix" / "line.sqlite").string();
}

std::string ChooseLineDatabase(const std::optional<std::string>& commandLine,
                               const std::optional<std::string>& settings) {
    if (commandLine && !commandLine->empty()) {
        return *commandLine;
    }
    if (settings && !settings->empty()) {
        return *settings;
    }
    const char* environment = std::getenv("KORU_DB");
    if (environment != nullptr && *environment != '\0') {
        return environment;
    }
    return DefaultLineDatabasePath();
}

bool IsPostgresName(const std::string& name) {
    return name.rfind("postgres://", 0) == 0 || name.rfind("postgresql://", 0) == 0 ||
           name.find('=') != std::string::npos;
}

std::string RedactedDatabaseName(const std::string& name) {
    // scheme://user:password@host  and  password=secret (key=value or a URI's query)
    static const std::regex userInfo(R"(^(postgres(?:ql)?://[^:/@?]*):[^@/?]*@)");
    static const std::regex keyValue(R"((^|[\s&?])password\s*=\s*('[^']*'|[^\s&]*))",
                                     std::regex::icase);
    std::string text = std::regex_replace(name, userInfo, "$1:***@");
    return std::regex_replace(text, keyValue, "$1password=***");
}

}  // namespace koru
