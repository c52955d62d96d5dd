/*
 * Keeps a bounded list; emptying it only resets the count.
 */
#include "world/happenings.h"

happening happened[HAPPENED_MAX];
int happened_count = 0;

void note_happening(happening h) {
  if (happened_count < HAPPENED_MAX) happened[happened_count++] = h;
}

void clear_happenings() { happened_count = 0; }
