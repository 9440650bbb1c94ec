#pragma once
// The easing step shared by the input bindings and the race: the square root of the distance
// left shrinks by `rate` on each call, so the value slows down near its target and arrives
// exactly.

// EaseTowards(1, 0, 0.5) = 0.25; once sqrt(|current - target|) <= rate the result is the target.
float EaseTowards(float current, float target, float rate);

// The same on angles in radians: the way from current to target is taken across the shorter
// side (the difference wrapped into -pi..pi), so 3.1 eases towards -3.1 across pi. The result is
// not wrapped.
float EaseAngleTowards(float current, float target, float rate);
