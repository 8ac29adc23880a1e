// The whole host library in one include.
#ifndef VXHOST_VXHOST_H
#define VXHOST_VXHOST_H

#include "vxhost/host.h"
#include "vxhost/module.h"
#include "vxhost/noise.h"
#include "vxhost/scene.h"
#include "vxhost/values.h"

#endif
