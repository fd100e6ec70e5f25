// The gun model drawn in the player's hand.
#pragma once

bool qgun_init(const char* path);
void qgun_draw(const float view[16], const float projection[16], const float position[3],
               const float orientation[4], float recoil, float trigger);
void qgun_shutdown();
