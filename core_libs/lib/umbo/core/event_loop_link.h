/*
 * The event-loop side of every kernel object: a link naming the loop
 * subscription for each direction, and the contract an event loop uses to
 * ask an object for its level.
 */
#ifndef UMBO_CORE_EVENT_LOOP_LINK_H
#define UMBO_CORE_EVENT_LOOP_LINK_H

#include "umbo/core/base.h"

UMBO_EXTERN_C_BEGIN

typedef uint32_t UmboEventLoopEvent;
#define UmboEventLoopEventIn ((UmboEventLoopEvent)1u)        /* something to take */
#define UmboEventLoopEventOut ((UmboEventLoopEvent)2u)       /* room to put */
#define UmboEventLoopEventMask ((UmboEventLoopEvent)3u)
#define UmboEventLoopEventFlagEdge ((UmboEventLoopEvent)4u)  /* one call per notification */
#define UmboEventLoopEventFlagOnce ((UmboEventLoopEvent)8u)  /* ends after the first call */
#define UmboEventLoopEventFlagMask ((UmboEventLoopEvent)0xFFFFFFFCu)
#define UmboEventLoopEventReserved ((UmboEventLoopEvent)0xFFFFFFFFu)

typedef struct UmboEventLoopItem UmboEventLoopItem;
typedef void UmboEventLoopObject;

typedef struct {
    UmboEventLoopItem* item_in;
    UmboEventLoopItem* item_out;
} UmboEventLoopLink;

typedef struct {
    UmboEventLoopLink* (*get_link)(UmboEventLoopObject* object);
    bool (*get_level)(UmboEventLoopObject* object, UmboEventLoopEvent direction);
} UmboEventLoopContract;

/* Called by the objects after each successful change: In when something was
 * added, Out when room was made. Any context; takes the critical section.
 * Context: any. Locks: critical section. */
void umbo_event_loop_link_notify(UmboEventLoopLink* link, UmboEventLoopEvent event);

UMBO_EXTERN_C_END

#endif /* UMBO_CORE_EVENT_LOOP_LINK_H */
