#pragma once
// The 2D library's error reporter: a numbered text shown under "Lib2d Error Message".

// Shows the text of `code` (the texts with "%s" take `name`, which may be null).
void Lib2dError(int code, const char* name);

// Formats into at most 255 characters, appends "\r\n" and shows it in a box with an OK button.
void Lib2dMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The fixed text of a code; codes outside the table share "General Lib2d Error!".
const char* Lib2dErrorText(int code);

// Codes of the reporter's table.
constexpr int LIB2D_ERR_OPEN = 0;
constexpr int LIB2D_ERR_MEMORY = 1;
constexpr int LIB2D_ERR_PARAMETERS = 2;
constexpr int LIB2D_ERR_CREATE_SURFACE = 3;
constexpr int LIB2D_ERR_LOCK_SURFACE = 4;
constexpr int LIB2D_ERR_FONT_NO_D3D = 5;
constexpr int LIB2D_ERR_FONT_FILE = 6;
constexpr int LIB2D_ERR_SPRITE_NO_D3D = 7;
constexpr int LIB2D_ERR_SPRITE_FILE = 8;
