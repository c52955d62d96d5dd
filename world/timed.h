#pragma once
// The per-frame world update during play, given the elapsed milliseconds (10 to 250).
void update_world(int ms);
