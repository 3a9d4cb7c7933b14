#include "linedb/line_database_location.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

#include "platform/user_folders.h"

namespace koru {
namespace {

constexpr char kHidden[] = "***";

// password=VALUE or sslpassword=VALUE in a key=value string or a URI's query; a quoted value
// may hold blanks and \' or \\ escapes.
const std::regex& PasswordSetting() {
    static const std::regex setting(
        R"((^|[\s&?])((?:ssl)?password)\s*=\s*('(?:[^'\\]|\\.)*'?|[^\s&]*))", std::regex::icase);
    return setting;
}

// "scheme://" at the start of name: the scheme in lower case, else nothing.
std::optional<std::string> SchemeOf(const std::string& name) {
    static const std::regex scheme(R"(^([A-Za-z][A-Za-z0-9+.\-]*)://)");
    std::smatch match;
    if (!std::regex_search(name, match, scheme)) {
        return std::nullopt;
    }
    std::string lower = match[1].str();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Where a URI's password lies (any scheme): from after the ':' of its user information to the
// '@' that ends it. The last '@' counts, so a password holding '@', '/' or '?' (which the URI
// should have percent-encoded) is still hidden whole; only when that '@' lies in a query
// setting ("?application_name=a@b") and an earlier '@' ends the user information does that
// one count. Rather too much hidden than too little.
bool UriPassword(const std::string& name, std::size_t& from, std::size_t& to) {
    // "scheme:" and any slashes: a mistyped "postgresql:/user:pw@host" is hidden as well.
    static const std::regex start(R"(^[A-Za-z][A-Za-z0-9+.\-]*:/*)");
    std::smatch match;
    if (!std::regex_search(name, match, start)) {
        return false;
    }
    const std::size_t begin = static_cast<std::size_t>(match.length(0));
    std::size_t at = name.rfind('@');
    if (at == std::string::npos || at < begin) {
        return false;
    }
    const std::size_t query = name.find('?', begin);
    if (query != std::string::npos && query < at && name.find('=', query) < at) {
        const std::size_t earlier = query > begin ? name.rfind('@', query - 1) : std::string::npos;
        if (earlier != std::string::npos && earlier >= begin) {
            at = earlier;
        }
    }
    const std::size_t colon = name.find(':', begin);
    if (colon == std::string::npos || colon > at) {
        return false;
    }
    from = colon + 1;
    to = at;
    return true;
}

// A key=value string's quoted value as the client library reads it.
std::string Unquoted(const std::string& value) {
    if (value.empty() || value.front() != '\'') {
        return value;
    }
    std::string plain;
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            plain += value[++i];
        } else if (value[i] != '\'' || i + 1 != value.size()) {
            plain += value[i];
        }
    }
    return plain;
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
        const std::string value = (*match)[3].str();
        found.push_back(value);
        found.push_back(Unquoted(value));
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
    const std::optional<std::string> scheme = SchemeOf(name);
    if (scheme) {
        return *scheme == "postgres" || *scheme == "postgresql";
    }
    return name.find('=') != std::string::npos;
}

std::string DatabaseNameProblem(const std::string& name) {
    if (name.empty()) {
        return "the line database's name is empty";
    }
    if (const std::optional<std::string> scheme = SchemeOf(name)) {
        if (*scheme == "postgres" || *scheme == "postgresql") {
            return {};
        }
        return RedactedDatabaseName(name) + ": " + *scheme +
               ":// is not a database this program knows; a line database is a PostgreSQL URI "
               "(postgresql://...) or an SQLite file path";
    }
    if (IsPostgresName(name)) {
        return {};
    }
    // Anything that reads like "word:" before the first '/' is a mistyped URI (or an SQLite
    // URI such as "file:" or ":memory:"), not a file every process of the line shares.
    // A drive letter (C: and a slash or backslash) is a path.
    static const std::regex schemeLike(R"(^[A-Za-z0-9+.\-]*:)");
    static const std::regex drive(R"(^[A-Za-z]:[\\/])");
    if (std::regex_search(name, schemeLike) && name.find(':') < name.find('/') &&
        !std::regex_search(name, drive)) {
        return RedactedDatabaseName(name) +
               ": not a plain file path (it starts like a URI); a line database is a "
               "PostgreSQL URI (postgresql://...) or an SQLite file path";
    }
    if (name.back() == '/') {
        return name + ": names a folder, not an SQLite file";
    }
    return {};
}

std::string RedactedDatabaseName(const std::string& name) {
    // scheme://user:password@host  and  password=secret (key=value or a URI's query)
    std::string text = name;
    std::size_t from = 0, to = 0;
    if (UriPassword(text, from, to)) {
        text.replace(from, to - from, kHidden);
    }
    return std::regex_replace(text, PasswordSetting(), std::string("$1$2=") + kHidden);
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
