#pragma once
// Synthetic pointer and keyboard input for the desktop session.
//
// Coordinates are physical pixels. Absolute positions are relative to the
// primary monitor's top-left corner (the monitor the hub's windows cover) and
// are clamped onto that monitor; relative motion is exact (no pointer
// acceleration) and stops at the desktop's edges.
//
// Threads: any thread, several at once. One sendInput call is one batch: its
// events reach the server in order and no other thread's events come
// between them.
#include "platform/virtual_key.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

enum class PointerButton : uint8_t { Left, Right };

struct InputEvent {
    enum class Kind : uint8_t { MoveTo, MoveBy, ButtonDown, ButtonUp, Wheel, KeyDown, KeyUp };
    Kind kind = Kind::MoveBy;
    int x = 0;  // MoveTo: primary-monitor pixels; MoveBy: pixels; Wheel: 120 per notch, positive is up
    int y = 0;
    PointerButton button = PointerButton::Left;
    uint16_t virtualKey = 0;

    static InputEvent moveTo(int x, int y) { return {Kind::MoveTo, x, y}; }
    static InputEvent moveBy(int dx, int dy) { return {Kind::MoveBy, dx, dy}; }
    static InputEvent buttonDown(PointerButton b) { return {Kind::ButtonDown, 0, 0, b}; }
    static InputEvent buttonUp(PointerButton b) { return {Kind::ButtonUp, 0, 0, b}; }
    static InputEvent wheel(int delta) { return {Kind::Wheel, delta, 0}; }
    static InputEvent keyDown(uint16_t vk) { return {Kind::KeyDown, 0, 0, PointerButton::Left, vk}; }
    static InputEvent keyUp(uint16_t vk) { return {Kind::KeyUp, 0, 0, PointerButton::Left, vk}; }
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

class InputInjector {
public:
    virtual ~InputInjector() = default;
    // Sends the batch. False when no input can be injected (no X server, no
    // XTest) or a key has no keysym; nothing of a failed batch is sent.
    virtual bool sendInput(std::span<const InputEvent> events) = 0;
    // Where the pointer is now, in primary-monitor pixels (after every batch
    // sent before the call). Empty without an X server.
    virtual std::optional<ScreenPoint> cursorPosition() = 0;
};

// The process's injector on the X server named by DISPLAY. It connects on
// first use and again after a failed attempt; it lives until exit.
InputInjector& systemInputInjector();
// A separate injector with its own connection (tests, benchmarks).
std::unique_ptr<InputInjector> createX11InputInjector();
