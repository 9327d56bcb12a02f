/*
 * Turns calls on the input and volume interfaces into text, so that a test can compare a whole run
 * of effects as strings. sendInput joins what describe() gives for each event into one line, and
 * setVolume adds a line of its own. Given the same vector, the two classes also record the order
 * of calls between them.
 */
#pragma once
// Recording stand-ins for the input injector and the master volume, for
// tests of the code above them. Each appends one line per call to a log the
// test owns: "inject moveTo 3 4, down left" for one batch, "volume 35".
// Single-threaded use.
#include "platform/input_injector.h"
#include "platform/master_volume.h"

#include <cstdio>
#include <string>
#include <vector>

class RecordingInputInjector final : public InputInjector {
public:
    // Kept by reference: the log must outlive this object.
    explicit RecordingInputInjector(std::vector<std::string>& log) : log_(log) {}

    bool sendInput(std::span<const InputEvent> events) override
    {
        std::string line = "inject";
        // An empty batch still logs a line, the bare "inject".
        for (size_t i = 0; i < events.size(); ++i)
            line += (i ? ", " : " ") + describe(events[i]);
        log_.push_back(line);
        return true;
    }
    std::optional<ScreenPoint> cursorPosition() override { return cursor; }

    // Recorded moves leave this unchanged; a test sets it, or empties it to act out a missing X
    // server.
    std::optional<ScreenPoint> cursor = ScreenPoint {0, 0};

    static std::string describe(const InputEvent& e)
    {
        const char* button = e.button == PointerButton::Left ? "left" : "right";
        char text[64];
        switch (e.kind) {
        case InputEvent::Kind::MoveTo: std::snprintf(text, sizeof text, "moveTo %d %d", e.x, e.y); break;
        case InputEvent::Kind::MoveBy: std::snprintf(text, sizeof text, "moveBy %d %d", e.x, e.y); break;
        case InputEvent::Kind::ButtonDown: std::snprintf(text, sizeof text, "down %s", button); break;
        case InputEvent::Kind::ButtonUp: std::snprintf(text, sizeof text, "up %s", button); break;
        case InputEvent::Kind::Wheel: std::snprintf(text, sizeof text, "wheel %d", e.x); break;
        // At least two hex digits: key 0x0D gives "key+ 0D".
        case InputEvent::Kind::KeyDown: std::snprintf(text, sizeof text, "key+ %02X", e.virtualKey); break;
        case InputEvent::Kind::KeyUp: std::snprintf(text, sizeof text, "key- %02X", e.virtualKey); break;
        }
        return text;
    }

private:
    std::vector<std::string>& log_;
};

class RecordingMasterVolume final : public MasterVolume {
public:
    explicit RecordingMasterVolume(std::vector<std::string>& log) : log_(log) {}
    bool setVolume(int percent) override
    {
        log_.push_back("volume " + std::to_string(percent));
        return true;
    }
    // Stays empty even after setVolume, which only logs.
    std::optional<VolumeState> readVolume() override { return std::nullopt; }

private:
    std::vector<std::string>& log_;
};
