// What each client, bouncer and bot writes in its logs, kind by kind: the
// line forms the reader page reads a log of that client with, as data. The
// forms come from the clients' documentation and their default themes; the
// matcher and detection that read them are formats.cpp's.
#pragma once

#include <cstdint>
#include <string_view>

#include "page/lines.h"

namespace korvane::clientforms {

// A line form, after the timestamp and the blanks after it. Literal bytes
// stand for themselves (formatting codes may stand before each); the
// placeholders are
//   {n}  the nick the line is about, with an optional mode prefix and
//        "!user@host" after it, both outside the nick
//   {m}  another nick: the new one of a nick change, who was kicked
//   {h}  " (user@host)", " [user@host]" or " <user@host>"
//   {w}  a word: a channel, a mode
//   {*}  any text, maybe none
// Each placeholder takes as little as lets the rest match, a nick as much.
struct Form {
    constexpr Form(LineKind kind_, std::string_view text_, std::uint8_t weight_)
        : kind(kind_), text(text_), weight(weight_), literal(text_.substr(0, text_.find('{'))) {}

    LineKind kind;
    std::string_view text;
    // What a line of this form tells of its client when detecting: the
    // forms that many clients share, messages above all, tell little.
    std::uint8_t weight;
    // The bytes it starts with, before its first placeholder.
    std::string_view literal;
};

inline constexpr std::uint8_t kShared = 1;
inline constexpr std::uint8_t kOwn = 4;

inline constexpr Form kPlainForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Action, "* {n}{*}", kShared},
};

inline constexpr Form kIrssiForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Status, "--- {*}", kOwn},  // Log opened, Log closed, Day changed
    {LineKind::Join, "-!- {n}{h} has joined {*}", kOwn},
    {LineKind::Part, "-!- {n}{h} has left {*}", kOwn},
    {LineKind::Quit, "-!- {n}{h} has quit{*}", kOwn},
    {LineKind::Kick, "-!- {m} was kicked from {w} by {n} {*}", kOwn},
    {LineKind::NickChange, "-!- {n} is now known as {m}", kOwn},
    {LineKind::Topic, "-!- {n} changed the topic of {w} to:{*}", kOwn},
    {LineKind::Topic, "-!- Topic for {w}:{*}", kOwn},
    {LineKind::Topic, "-!- Topic set by {n}{h} {*}", kOwn},
    {LineKind::Topic, "-!- Topic set by {n} {*}", kOwn},
    {LineKind::Topic, "-!- Topic unset by {n} {*}", kOwn},
    {LineKind::Mode, "-!- mode/{w} {*} by {n}", kOwn},
    {LineKind::Mode, "-!- ServerMode/{w} {*}", kOwn},
    {LineKind::Status, "-!- {*}", kShared},
    {LineKind::Notice, "-{n}:{w}- {*}", kShared},
    {LineKind::Notice, "-{n}{h}- {*}", kShared},
    {LineKind::Action, "* {n}{*}", kShared},
};

inline constexpr Form kWeechatForms[] = {
    {LineKind::Join, "-->\t{n}{h} has joined {*}", kOwn},
    {LineKind::Part, "<--\t{n}{h} has left {*}", kOwn},
    {LineKind::Quit, "<--\t{n}{h} has quit{*}", kOwn},
    {LineKind::Kick, "<--\t{n} has kicked {m}{*}", kOwn},
    {LineKind::NickChange, "--\t{n} is now known as {m}", kOwn},
    {LineKind::Topic, "--\t{n} has changed topic for {w} {*}", kOwn},
    {LineKind::Topic, "--\t{n} has unset topic for {*}", kOwn},
    {LineKind::Topic, "--\tTopic for {w} is {*}", kOwn},
    {LineKind::Topic, "--\tTopic set by {n}{h} on {*}", kOwn},
    {LineKind::Topic, "--\tTopic set by {n} on {*}", kOwn},
    {LineKind::Mode, "--\tMode {w} [{*}] by {n}", kOwn},
    {LineKind::Notice, "--\tNotice({n}){*}", kOwn},
    {LineKind::Status, "--\t{*}", kShared},
    {LineKind::Status, "=!=\t{*}", kShared},
    {LineKind::Status, "-->\t{*}", kShared},
    {LineKind::Status, "<--\t{*}", kShared},
    {LineKind::Action, "*\t{n}{*}", kOwn},
    {LineKind::Message, "{n}\t{*}", kOwn},
};

// Both write these; a log of either is read the same.
inline constexpr Form kZncForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Join, "*** Joins: {n}{h}{*}", kOwn},
    {LineKind::Part, "*** Parts: {n}{h}{*}", kOwn},
    {LineKind::Quit, "*** Quits: {n}{h}{*}", kOwn},
    {LineKind::Kick, "*** {m} was kicked by {n}{*}", kOwn},
    {LineKind::NickChange, "*** {n} is now known as {m}", kOwn},
    {LineKind::Topic, "*** {n} changes topic to {*}", kOwn},
    {LineKind::Mode, "*** {n} sets mode: {*}", kOwn},
    {LineKind::Status, "*** {*}", kShared},
    {LineKind::Notice, "-{n}- {*}", kShared},
    {LineKind::Action, "* {n}{*}", kShared},
};

inline constexpr Form kHexchatForms[] = {
    {LineKind::Message, "<{n}>\t{*}", kOwn},
    {LineKind::Status, "**** {*}", kOwn},  // BEGIN LOGGING, ENDING LOGGING
    {LineKind::Notice, "-{n}/{w}-\t{*}", kOwn},
    {LineKind::Notice, "-{n}-\t{*}", kOwn},
    {LineKind::Status, "*\tNow talking on {*}", kOwn},
    {LineKind::Topic, "*\tTopic for {w} is: {*}", kOwn},
    {LineKind::Topic, "*\tTopic for {w} set by {n}{*}", kOwn},
    {LineKind::Mode, "*\tChannel {w} modes: {*}", kOwn},
    {LineKind::Status, "*\tDisconnected{*}", kOwn},
    {LineKind::Status, "*\tConnecting to {*}", kOwn},
    {LineKind::Status, "*\tConnected.{*}", kOwn},
    {LineKind::Status, "*\tLooking up {*}", kOwn},
    {LineKind::Status, "*\tLoaded log from {*}", kOwn},
    {LineKind::Status, "*\tYou are now known as {*}", kOwn},
    {LineKind::Status, "*\tYou have been kicked from {*}", kOwn},
    {LineKind::Status, "*\tCannot join {*}", kOwn},
    {LineKind::Join, "*\t{n}{h} has joined {*}", kOwn},
    {LineKind::Part, "*\t{n}{h} has left {*}", kOwn},
    {LineKind::Quit, "*\t{n} has quit{*}", kOwn},
    {LineKind::Kick, "*\t{n} has kicked {m} from {*}", kOwn},
    {LineKind::NickChange, "*\t{n} is now known as {m}", kOwn},
    {LineKind::Topic, "*\t{n} has changed the topic to:{*}", kOwn},
    {LineKind::Mode, "*\t{n} sets mode {*}", kOwn},
    {LineKind::Mode, "*\t{n} gives channel operator status to {*}", kOwn},
    {LineKind::Mode, "*\t{n} removes channel operator status from {*}", kOwn},
    {LineKind::Mode, "*\t{n} gives voice to {*}", kOwn},
    {LineKind::Mode, "*\t{n} removes voice from {*}", kOwn},
    {LineKind::Mode, "*\t{n} sets ban on {*}", kOwn},
    {LineKind::Mode, "*\t{n} removes ban on {*}", kOwn},
    {LineKind::Action, "*\t{n}{*}", kOwn},
};

inline constexpr Form kMircForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Status, "Session {w}:{*}", kOwn},  // Start, Close, Ident, Time
    {LineKind::Status, "* Now talking in {*}", kOwn},
    {LineKind::Topic, "* Topic is {*}", kOwn},
    {LineKind::Topic, "* Set by {n} on {*}", kOwn},
    {LineKind::Status, "* Disconnected{*}", kOwn},
    {LineKind::Status, "* Attempting to rejoin{*}", kOwn},
    {LineKind::Status, "* Rejoined channel {*}", kOwn},
    {LineKind::Status, "* Retrieving {*}", kOwn},
    {LineKind::Status, "* You were kicked from {*}", kOwn},
    {LineKind::Join, "* {n}{h} has joined {*}", kOwn},
    {LineKind::Part, "* {n}{h} has left {*}", kOwn},
    {LineKind::Quit, "* {n}{h} Quit{*}", kOwn},
    {LineKind::Quit, "* {n} has quit{*}", kOwn},
    {LineKind::Kick, "* {m} was kicked by {n}{*}", kOwn},
    {LineKind::NickChange, "* {n} is now known as {m}", kOwn},
    {LineKind::Topic, "* {n} changes topic to {*}", kOwn},
    {LineKind::Mode, "* {n} sets mode: {*}", kOwn},
    {LineKind::Notice, "-{n}:{w}- {*}", kShared},
    {LineKind::Notice, "-{n}- {*}", kShared},
    {LineKind::Action, "* {n}{*}", kShared},
};

inline constexpr Form kTextualForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Action, "\xE2\x80\xA2 {n}:{*}", kOwn},
    {LineKind::Join, "{n}{h} joined the channel{*}", kOwn},
    {LineKind::Part, "{n}{h} left the channel{*}", kOwn},
    {LineKind::Quit, "{n}{h} left IRC{*}", kOwn},
    {LineKind::Kick, "{n} kicked {m} from the channel{*}", kOwn},
    {LineKind::NickChange, "{n} is now known as {m}", kOwn},
    {LineKind::Topic, "{n} changed the topic to {*}", kOwn},
    {LineKind::Topic, "Topic is {*}", kOwn},
    {LineKind::Topic, "Set by {n} on {*}", kOwn},
    {LineKind::Mode, "{n} sets mode {*}", kOwn},
    {LineKind::Status, "Disconnected{*}", kOwn},
    {LineKind::Status, "Connecting to {*}", kOwn},
    {LineKind::Notice, "-{n}- {*}", kShared},
};

inline constexpr Form kLoungeForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Join, "*** {n}{h} joined{*}", kOwn},
    {LineKind::Part, "*** {n}{h} left{*}", kOwn},
    {LineKind::Quit, "*** {n}{h} quit{*}", kOwn},
    {LineKind::Kick, "*** {n} kicked {m}{*}", kOwn},
    {LineKind::NickChange, "*** {n} changed nick to {m}", kOwn},
    {LineKind::Topic, "*** {n} changed topic to {*}", kOwn},
    {LineKind::Mode, "*** {n} set mode {*}", kOwn},
    {LineKind::Status, "*** {*}", kShared},
    {LineKind::Notice, "-{n}- {*}", kShared},
    {LineKind::Action, "* {n}{*}", kShared},
};

inline constexpr Form kEggdropForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Action, "Action: {n}{*}", kOwn},
    {LineKind::Status, "--- {*}", kOwn},  // the day's date at midnight
    {LineKind::Join, "{n}{h} joined {w}.", kOwn},
    {LineKind::Quit, "{n}{h} left irc:{*}", kOwn},
    {LineKind::Part, "{n}{h} left {w}{*}", kOwn},
    {LineKind::Kick, "{m} kicked from {w} by {n}:{*}", kOwn},
    {LineKind::NickChange, "Nick change: {n} -> {m}", kOwn},
    {LineKind::Topic, "Topic changed on {w} by {n}:{*}", kOwn},
    {LineKind::Mode, "{w}: mode change '{*}' by {n}", kOwn},
    {LineKind::Status, "Last message repeated {*}", kOwn},
    {LineKind::Notice, "-{n}:{w}- {*}", kShared},
    {LineKind::Notice, "-{n}{h}- {*}", kShared},
};

inline constexpr Form kLimnoriaForms[] = {
    {LineKind::Message, "<{n}>{*}", kShared},
    {LineKind::Join, "*** {n}{h} has joined {*}", kOwn},
    {LineKind::Part, "*** {n}{h} has left {*}", kOwn},
    {LineKind::Quit, "*** {n}{h} has quit IRC{*}", kOwn},
    {LineKind::Kick, "*** {m} was kicked by {n}{*}", kOwn},
    {LineKind::NickChange, "*** {n} is now known as {m}", kOwn},
    {LineKind::Topic, "*** {n} changes topic to {*}", kOwn},
    {LineKind::Mode, "*** {n} sets mode: {*}", kOwn},
    {LineKind::Status, "*** {*}", kShared},
    {LineKind::Notice, "-{n}- {*}", kShared},
    {LineKind::Action, "* {n}{*}", kShared},
};

}  // namespace korvane::clientforms
