// Every side kind the program's libraries offer, registered with the
// engine's factory once per process (the service's runs and the desktop's
// side browser).
#pragma once

void RegisterSidesOnce();
