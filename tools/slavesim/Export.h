// What the slave simulator's shared library shows to its users; everything else stays inside.
#pragma once

#define VELKARO_SLAVESIM_API __attribute__((visibility("default")))
