// The world's half of a drawn play frame, and the return to the program-start state.
#include <cstring>

#include "world_fixture.h"

namespace {

using LifeCycleTest = WorldTest;

// A red emitter at (2,8) shooting right into a closed door at (6,8); the player on (5,8) in its
// beam, facing the door. Room (0,1) is on.
void door_scene() {
  blank_world(5, 8);
  power_room(0, 1);
  objects[0][8][2] = emitter(COLOUR_RED, DIR_RIGHT);
  terrain[0][8][6] = TERRAIN_DOOR;
  update_room_power();
  trace_beams();
  ASSERT_EQ(beams[8][5][DIR_RIGHT], COLOUR_RED);
  ASSERT_EQ(beams[8][7][DIR_RIGHT], -1);
}

TEST_F(LifeCycleTest, PlayFrameRetracesAfterTheRules) {
  door_scene();
  pending_key = 'd';
  play_frame(16);
  ASSERT_EQ(terrain[0][8][6], TERRAIN_OPEN_DOOR);
  // The beam now runs through the open door, as the drawn frame shows it.
  EXPECT_EQ(beams[8][6][DIR_RIGHT], COLOUR_RED);
  EXPECT_EQ(beams[8][7][DIR_RIGHT], COLOUR_RED);
  EXPECT_EQ(beam_lit[8][7], 1);

  // update_world alone leaves the beams as the rules left them.
  door_scene();
  pending_key = 'd';
  update_world(16);
  ASSERT_EQ(terrain[0][8][6], TERRAIN_OPEN_DOOR);
  EXPECT_EQ(beams[8][7][DIR_RIGHT], -1);
}

TEST_F(LifeCycleTest, NoRetraceOnceThePlayScreenIsLeft) {
  door_scene();
  terrain[0][8][6] = TERRAIN_OPEN_DOOR;  // a change the beams do not show yet
  pending_key = 27;                      // Escape: the menu comes up in this frame
  play_frame(16);
  EXPECT_EQ(screen_state, SCREEN_MENU);
  EXPECT_EQ(beams[8][7][DIR_RIGHT], -1);
  refresh_play_beams();
  EXPECT_EQ(beams[8][7][DIR_RIGHT], -1);
  screen_state = SCREEN_PLAYING;
  refresh_play_beams();
  EXPECT_EQ(beams[8][7][DIR_RIGHT], COLOUR_RED);
}

}  // namespace
