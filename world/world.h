#pragma once
// The world model. (Skeleton: filled in with the world and its rules.)
void new_game();
