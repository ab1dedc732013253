#include "run/names.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>

namespace korvane {

namespace {

using namespace std::string_view_literals;

// Where the file's own name starts: after the last '/' or '\'. A '.' in a
// folder name is no extension.
std::size_t baseStart(const char* path) {
    std::size_t start = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            start = i + 1;
        }
    }
    return start;
}

// The '.' that starts the extension of the file's own name, or null. Leading
// dots are part of the name: ".hidden.log" is ".hidden" with ".log".
char* extensionDot(char* path) {
    char* base = path + baseStart(path);
    while (*base == '.') {
        ++base;
    }
    return std::strchr(base, '.');
}

bool hasExtension(const char* path) {
    return extensionDot(const_cast<char*>(path)) != nullptr;
}

// Copies `name`, then `extension` if the file's own name has none. False,
// and nothing stored, when the result would not fit.
bool completeName(char* target, const char* name, const char* extension) {
    const char* suffix = hasExtension(name) ? "" : extension;
    if (std::strlen(name) + std::strlen(suffix) >= kNameSize) {
        return false;
    }
    std::strcpy(target, name);
    std::strcat(target, suffix);
    return true;
}

// The kernel's names for an open descriptor: whatever they lead to, they are
// no file that an extension could belong to.
bool isDescriptorLink(const char* name) {
    const std::string_view n = name;
    if (n == "/dev/stdin"sv || n == "/dev/stdout"sv || n == "/dev/stderr"sv ||
        n.substr(0, 8) == "/dev/fd/"sv) {
        return true;
    }
    return n.substr(0, 6) == "/proc/"sv && n.find("/fd/") != std::string_view::npos;
}

// A name to take as it stands: no extension is added to it.
bool isStreamName(const char* name) {
    struct stat st;
    if (::stat(name, &st) != 0) {
        return false;
    }
    return isDescriptorLink(name) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

bool isFolder(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/') {
        return true;
    }
    struct stat st;
    return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// The page's usual name, in `folder` (null for the log's own): the log's
// name cut at the extension of its own name, with ".html".
NameFault usualPageName(const char* log, const char* folder, char* page) {
    const char* base = log + baseStart(log);
    char stem[kNameSize];
    if (folder == nullptr) {
        std::strcpy(stem, log);
    } else {
        const std::size_t length = std::strlen(folder);
        const bool slash = length > 0 && folder[length - 1] == '/';
        if (length + 1 + std::strlen(base) >= kNameSize) {
            return {NameFault::Kind::TooLong, folder, ""};
        }
        std::strcpy(stem, folder);
        if (!slash) {
            std::strcat(stem, "/");
        }
        std::strcat(stem, base);
    }
    // The log's own name has an extension by now, or is used as given.
    if (char* dot = extensionDot(stem); dot != nullptr) {
        *dot = '\0';
    }
    if (!completeName(page, stem, ".html")) {
        std::strcpy(page, stem);
        return {NameFault::Kind::TooLong, page, ".html"};
    }
    return {};
}

}  // namespace

bool hasLogExtension(const char* name) {
    const std::size_t length = std::strlen(name);
    return length >= 4 && ::strcasecmp(name + length - 4, ".log") == 0;
}

NameFault deriveFileNames(const char* logName, const char* pageName, StandardStreams& standard,
                          char* log, char* page) {
    standard.in = std::strcmp(logName, "-") == 0;
    standard.out = pageName != nullptr ? std::strcmp(pageName, "-") == 0 : standard.in;
    // A log that has no name of its own: a stream, or a name taken as given
    // with nothing to cut.
    bool nameless = standard.in;
    if (standard.in) {
        std::strcpy(log, kStandardInput);
    } else if (isStreamName(logName)) {
        if (std::strlen(logName) >= kNameSize) {
            return {NameFault::Kind::TooLong, logName, ""};
        }
        std::strcpy(log, logName);
        nameless = true;
    } else if (!completeName(log, logName, ".log")) {
        return {NameFault::Kind::TooLong, logName, ""};
    }
    if (standard.out) {
        std::strcpy(page, kStandardOutput);
        return {};
    }
    if (pageName != nullptr) {
        if (isStreamName(pageName)) {
            if (std::strlen(pageName) >= kNameSize) {
                return {NameFault::Kind::TooLong, pageName, ""};
            }
            std::strcpy(page, pageName);
            return {};
        }
        if (isFolder(pageName)) {
            if (nameless) {
                return {NameFault::Kind::NoPageName, log, ""};
            }
            return usualPageName(log, pageName, page);
        }
        if (!completeName(page, pageName, ".html")) {
            return {NameFault::Kind::TooLong, pageName, ""};
        }
        return {};
    }
    if (nameless) {
        return {NameFault::Kind::NoPageName, log, ""};
    }
    return usualPageName(log, nullptr, page);
}

}  // namespace korvane
