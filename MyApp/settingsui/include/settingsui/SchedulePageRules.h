// The Schedule page's rules without its window: who may be a service
// task, the start-flag rules, each schedule kind's proposal (from a clock
// the caller gives), the time range as OLE-date fractions and the clamps
// of the two number edits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

struct tagSYNC_ITEM;
struct tagSYNC_SCHEDULE;

// Not for a folder holding '%', an encryption password not remembered or
// a mail-store side.
bool CanBeServiceTask(const tagSYNC_ITEM& task);

// Real-time monitoring watches a local folder or share: the source side,
// for two-way either side.
bool CanMonitorTaskInRealTime(const tagSYNC_ITEM& task);
// A local or share side on a removable, network or optical drive (the
// disk-insertion start is meaningful).
bool HasRemovableSide(const tagSYNC_ITEM& task);

// The monthly day list's weekday names from the locale, Sunday first.
std::vector<std::u16string> ScheduleWeekdayNames();

// "Designate a schedule." clicked: on a task without a kind the default
// (weekly, every day, 20:00 for 600 minutes) with the other start flags cleared.
void DesignateSchedule(tagSYNC_SCHEDULE& schedule, bool checked);
// A kind radio clicked: the kind's proposal; "Once" from now (local time).
void ApplyScheduleKind(tagSYNC_SCHEDULE& schedule, uint16_t kind, const SYSTEMTIME& now);

// What the start boxes allow after a click.
struct tagSCHEDULE_BOXES {
    bool scheduleEnabled = true;   // "Designate a schedule."
    bool deviceEnabled = true;     // disk insertion
    bool programStartEnabled = true;
};
// The service box clicked: on, a timed schedule unless real time is on,
// no disk-insertion start, and the folders under network mounts written
// as shares (mountinfo's text). The task's flag takes the new state.
tagSCHEDULE_BOXES SwitchServiceTask(tagSYNC_ITEM& task, bool on, std::string_view mountinfo);
// The real-time box clicked: on, it starts with the program and has no
// timed schedule; a new task on Google or Amazon Drive gets the drives'
// monitor periods. Off on a service task, the timed schedule comes back.
tagSCHEDULE_BOXES SwitchRealTime(tagSYNC_ITEM& task, bool on, bool newTask);

// The time range of "once" for the stored date: [minimum, maximum] and the
// selection, OLE dates.
struct tagSCHEDULE_RANGE {
    double minimum = 0, maximum = 0, start = 0, end = 0;
};
tagSCHEDULE_RANGE OnceScheduleRange(const tagSYNC_SCHEDULE& schedule);
// The selection back into the fields: once as OLE dates, weekly and
// monthly in minutes of the day.
void StoreOnceRange(tagSYNC_SCHEDULE& schedule, double start, double end);
void StoreDayRange(tagSYNC_SCHEDULE& schedule, double start, double end);

// The edits: taken as 16 bits; false when corrected (text rewritten).
bool ReadStartDelay(tagSYNC_SCHEDULE& schedule, std::u16string& text);
bool ReadEveryMinutes(tagSYNC_SCHEDULE& schedule, std::u16string& text);

// A service runs without the user's mounts: a folder under a cifs or nfs
// mount of the mount table (mountinfo's text) becomes "//server/share/..."
// (unchanged when it is under none).
std::u16string ServicePathOfMountedShare(std::u16string_view path, std::string_view mountinfo);
// The rewrite of the task's local and share sides and its backup folder.
void RewriteServiceTaskSides(tagSYNC_ITEM& task, std::string_view mountinfo);
