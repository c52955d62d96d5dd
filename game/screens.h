#pragma once
// One frame of the non-play screens (intro, menu, credits).
void screen_update(float dt);
