// KIVO's logo, drawn rather than stored: a weather chart on a recorder's
// drum. Used by the start-up window, the product information and as the
// window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

QPixmap Kivo_Logo(int size);
QIcon Kivo_Icon();
