#pragma once
// The engine's message box and its do-nothing routine.

// Formats like printf into 256 characters (longer texts are cut) and shows them under `caption`
// with an OK button; returns the box's answer. No line end is added.
int ErrorBox(const char* caption, const char* format, ...);

// Accepts anything and does nothing: the clean-up callback of records that need none, the trace
// hook of the texture cache, and an operation of trackside objects.
void NoOp(...);

// The fixed text of a Direct3D layer error code; codes outside the table share one text.
const char* D3DErrorText(int code);
