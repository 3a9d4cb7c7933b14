#include "linedb/line_database_location.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string_view>
#include <vector>

#include "platform/user_folders.h"

namespace koru {
namespace {

constexpr char kHidden[] = "***";

// password=VALUE in a key=value string or a URI's query.
const std::regex& PasswordSetting() {
    static const std::regex setting(R"((^|[\s&?])password\s*=\s*('[^']*'|[^\s&]*))",
                                    std::regex::icase);
    return setting;
}

// Where a URI's password lies: from after the ':' of its user information to the '@' that
// ends it. The last '@' before the query counts, so a password holding '@' or '/' (which the
// URI should have percent-encoded) is still hidden whole.
bool UriPassword(const std::string& name, std::size_t& from, std::size_t& to) {
    std::size_t scheme = std::string::npos;
    for (const char* prefix : {"postgresql://", "postgres://"}) {
        if (name.rfind(prefix, 0) == 0) {
            scheme = std::char_traits<char>::length(prefix);
            break;
        }
    }
    if (scheme == std::string::npos) {
        return false;
    }
    const std::size_t query = name.find('?', scheme);
    const std::size_t at =
        name.rfind('@', query == std::string::npos ? std::string::npos : query - 1);
    if (at == std::string::npos || at < scheme) {
        return false;
    }
    const std::size_t colon = name.find(':', scheme);
    if (colon == std::string::npos || colon > at) {
        return false;
    }
    from = colon + 1;
    to = at;
    return true;
}

std::string PercentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Every form in which the name's passwords may turn up in a message.
std::vector<std::string> Passwords(const std::string& name) {
    std::vector<std::string> found;
    std::size_t from = 0, to = 0;
    if (UriPassword(name, from, to)) {
        found.push_back(name.substr(from, to - from));
    }
    for (auto match = std::sregex_iterator(name.begin(), name.end(), PasswordSetting());
         match != std::sregex_iterator(); ++match) {
        std::string value = (*match)[2].str();
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        found.push_back(value);
    }
    // Decoded, and cut where the client library may cut it (reading a piece as a port, say).
    constexpr std::size_t kShortestPiece = 3;  // shorter pieces would blot out ordinary words
    const std::size_t written = found.size();
    for (std::size_t i = 0; i < written; ++i) {
        found.push_back(PercentDecoded(found[i]));
        std::size_t begin = 0;
        for (std::size_t end = 0; end <= found[i].size(); ++end) {
            if (end == found[i].size() ||
                std::string_view(":/@?&#%").find(found[i][end]) != std::string_view::npos) {
                if (end - begin >= kShortestPiece) {
                    found.push_back(found[i].substr(begin, end - begin));
                }
                begin = end + 1;
            }
        }
    }
    found.erase(std::remove(found.begin(), found.end(), std::string()), found.end());
    // The longest first, so that a password holding another is hidden whole.
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

std::string DefaultLineDatabasePath() {
    return (std::filesystem::path(UserStateFolder()) / "lumatrix" / "line.sqlite").string();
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
    std::string text = name;
    std::size_t from = 0, to = 0;
    if (UriPassword(text, from, to)) {
        text.replace(from, to - from, kHidden);
    }
    return std::regex_replace(text, PasswordSetting(), std::string("$1password=") + kHidden);
}

std::string RedactedDatabaseText(const std::string& text, const std::string& name) {
    std::string shown = text;
    if (!name.empty()) {
        ReplaceAll(shown, name, RedactedDatabaseName(name));
    }
    for (const std::string& password : Passwords(name)) {
        ReplaceAll(shown, password, kHidden);
    }
    return shown;
}

}  // namespace koru
