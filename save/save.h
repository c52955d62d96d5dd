#pragma once
// 1 once a game has been started, continued or loaded from a save file.
extern int game_in_progress;
void load_saved_game();
void save_game();
