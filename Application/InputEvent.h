#pragma once

#include <string.h>

#include "Core/Types.h"

// The one record in which keyboard, mouse, touch and gamepad input reaches the
// application and the GUI. A producer clears it first (Clear), so the fields that its
// type does not use are 0 and the raw key index is -1.
struct InputEvent {
    enum Type : u32 {
        kMouse = 1,
        kKeyboard = 2,
        kPointer = 3,
        kGamepad = 5,
    };
    enum MouseKind : u32 {
        kMousePosition = 0,  // x, y: client pixels
        kMouseRelative = 1,  // x, y: motion
        kMouseButton = 2,    // button, pressed
        kMouseWheel = 3,     // wheelDelta: +1 up, -1 down per notch
        kMouseWheelSteps = 4,
    };
    enum KeyboardKind : u32 {
        kKey = 0,   // keyCode, down
        kChar = 1,  // codePoint
    };
    enum MouseButton : u32 {
        kButtonLeft = 1,
        kButtonRight = 2,
        kButtonMiddle = 3,
    };
    enum PointerState : u32 {
        kPointerPressed = 0,
        kPointerReleased = 1,
        kPointerMoved = 2,
    };

    u32 type;
    u32 mouseKind;
    f64 x;
    f64 y;
    f32 wheelDelta;
    i32 wheelSteps;
    u32 button;
    u8 pressed;
    u32 keyboardKind;
    u32 keyCode;
    u32 codePoint;
    i32 rawKey;
    u8 down;
    // A key press made by auto-repeat: set by the platform layer, and by the application for
    // a press of a key that is still down.
    u8 repeat;
    // Touch pointers.
    u32 pointerState;
    u32 pointerIndex;
    u32 pointerX;
    u32 pointerY;
    // Gamepads: the button bits of Gamepad, the bits that changed, triggers and sticks
    // (-1 to 1; up is positive).
    u32 pad;
    u32 buttons;
    u32 changedButtons;
    f32 leftTrigger;
    f32 rightTrigger;
    f32 leftX;
    f32 leftY;
    f32 rightX;
    f32 rightY;

    void Clear() {
        memset(this, 0, sizeof(*this));
        rawKey = -1;
    }
    static InputEvent Cleared() {
        InputEvent e;
        e.Clear();
        return e;
    }
};
