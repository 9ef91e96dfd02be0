// The select module: select() and poll objects, which ask stream objects
// (through their control operation) whether they are readable or writable and
// wait, running background work, until one is or the time-out passes.
#include "py/gc.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/stream.h"
#include "supervisor/shared/tick.h"

namespace {

// Each event is one bit, so requested masks and the answers of streams can combine them: POLLIN |
// POLLOUT is 5.
constexpr kel_uint_t POLLIN = 1;
constexpr kel_uint_t POLLOUT = 4;
constexpr kel_uint_t POLLERR = 8;
constexpr kel_uint_t POLLHUP = 16;
constexpr kel_uint_t KEL_ENOENT = 2;
// Cannot clash with a real limit: timeout_ms_arg folds every negative value into it and select()
// takes over only seconds that are not negative.
constexpr kel_int_t WAIT_FOREVER = -1;

// One registered stream; the poll set maps id(obj) to this record.
struct poll_obj_t {
    // The map key is just the id, so results take the object itself from here.
    kel_obj_t obj;
    // Copied from the stream when it is first added, so a polling round calls it directly without
    // looking the stream up again.
    uintptr_t (*ioctl)(kel_obj_t obj, uintptr_t request, uintptr_t arg, int *errcode);
    kel_uint_t events; // requested mask
    kel_uint_t revents; // mask returned by the last poll
};

// The poll object is also the iterator that ipoll() hands out. The iteration state therefore
// exists once per object, and a second ipoll() starts it afresh for any loop still running over
// the first.
struct kel_obj_poll_t {
    kel_obj_base_t base;
    kel_map_t poll_set;
    uint16_t iter_cnt; // ready entries ipoll has still to yield
    uint16_t iter_idx; // next table slot ipoll looks at
    kel_uint_t flags; // ipoll flags
    // Null until the first ipoll(), which creates the pair that later iterations reuse.
    kel_obj_t ret_tuple;
};

extern const kel_obj_type_t poll_type;

// Adds obj with mask, or-ing into the mask of an entry already there (or
// replacing it with replace).
void poll_set_add(kel_map_t *set, kel_obj_t obj, kel_uint_t mask, bool replace) {
    // Done before the map is touched, so that an exception raised here leaves no new entry without
    // a record.
    const kel_stream_p_t *stream = kel_get_stream_raise(obj, KEL_STREAM_OP_IOCTL);
    kel_map_elem_t *e = kel_map_lookup(set, kel_obj_id(obj), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added; one already there holds its record.
    if (e->value == KEL_OBJ_NULL) {
        poll_obj_t *p = m_new(poll_obj_t, 1);
        p->obj = obj;
        p->ioctl = stream->ioctl;
        p->events = mask;
        p->revents = 0;
        e->value = KEL_OBJ_FROM_PTR(p);
    } else {
        poll_obj_t *p = KEL_OBJ_TO_PTR<poll_obj_t>(e->value);
        // A stream that select() gets in both its first and second list ends with 1 | 4 = 5 in one
        // record and is asked once per round. With replace, a mask of 5 registered again as 1
        // becomes 1.
        p->events = replace ? mask : (p->events | mask);
    }
}

// The loops below walk the raw table up to alloc rather than a number of entries, so they meet
// slots without an entry and must pass over them before reading value as a record.
bool slot_is_filled(const kel_map_elem_t *e) {
    return e->key != KEL_OBJ_NULL && e->key != KEL_OBJ_SENTINEL;
}

// Polls every entry once; returns how many are ready and, when counts is not
// null, how many are readable, writable and have anything else.
size_t poll_set_poll_once(kel_map_t *set, size_t *counts) {
    // Counts entries, whereas counts tallies kinds of event: an answer of 5 adds one here but one
    // each to counts[0] and counts[1].
    size_t n_ready = 0;
    for (size_t i = 0; i < set->alloc; ++i) {
        kel_map_elem_t *e = &set->table[i];
        if (!slot_is_filled(e)) {
            continue;
        }
        poll_obj_t *p = KEL_OBJ_TO_PTR<poll_obj_t>(e->value);
        int errcode = 0;
        uintptr_t ret = p->ioctl(p->obj, KEL_STREAM_POLL, p->events, &errcode);
        // One failing stream ends the whole round with an exception; the entries after it are not
        // asked.
        if (ret == KEL_STREAM_ERROR) {
            kel_raise_OSError(errcode);
        }
        // Stored even when zero, which clears the answer of the round before; the callers find the
        // ready entries by this field afterwards.
        p->revents = (kel_uint_t)ret;
        if (ret != 0) {
            ++n_ready;
            if (counts != nullptr) {
                counts[0] += (ret & POLLIN) != 0;
                counts[1] += (ret & POLLOUT) != 0;
                counts[2] += (ret & ~(POLLIN | POLLOUT)) != 0;
            }
        }
    }
    return n_ready;
}

// Polls until an entry is ready, timeout_ms (WAIT_FOREVER: no limit) have
// passed or an interrupt is pending. Background work runs between rounds.
size_t poll_set_poll_until_ready_or_timeout(kel_map_t *set, kel_int_t timeout_ms, size_t *counts) {
    // Taken once, so the time spent polling and in background work counts towards the limit too.
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        // poll_set_poll_once only adds to the counts, so without this they would pile up over the
        // rounds.
        if (counts != nullptr) {
            counts[0] = counts[1] = counts[2] = 0;
        }
        // Polling comes before the time check, so a time-out of 0 still asks every stream once and
        // then returns without waiting.
        size_t n_ready = poll_set_poll_once(set, counts);
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (n_ready > 0 || (timeout_ms != WAIT_FOREVER && elapsed >= (uint64_t)timeout_ms) ||
            kel_sched_exception_pending()) {
            return n_ready;
        }
        if (timeout_ms == WAIT_FOREVER) {
            kel_event_wait_indefinite();
        } else {
            // Cannot go below zero, as the test above returned if elapsed had reached the limit:
            // with 1000 ms and 300 gone, at most 700 are asked for. However early the wait ends,
            // the loop just polls again.
            kel_event_wait_ms((kel_uint_t)((uint64_t)timeout_ms - elapsed));
        }
    }
}

// A time-out in milliseconds; None or a negative value waits for ever.
kel_int_t timeout_ms_arg(size_t n_args, const kel_obj_t *args, size_t index) {
    // Index 0 is the poll object itself, so a bare poll() has n_args 1 and waits for ever.
    if (n_args <= index || args[index] == kel_const_none) {
        return WAIT_FOREVER;
    }
    kel_int_t ms = kel_obj_get_int(args[index]);
    return ms < 0 ? WAIT_FOREVER : ms;
}

// ---------------------------------------------------------------------------
// select.select(rlist, wlist, xlist[, timeout])
// ---------------------------------------------------------------------------

kel_obj_t select_select(size_t n_args, const kel_obj_t *args) {
    kel_int_t timeout_ms = WAIT_FOREVER;
    if (n_args == 4 && args[3] != kel_const_none) {
        float seconds = kel_obj_get_float(args[3]);
        // A negative number keeps WAIT_FOREVER, like None or no argument. The cast below drops
        // fractions of a millisecond: 0.25 gives 250, while 0.0005 gives 0 and so a single round.
        if (seconds >= 0) {
            timeout_ms = (kel_int_t)(seconds * 1000.0f);
        }
    }
    static const kel_uint_t masks[3] = {POLLIN, POLLOUT, POLLERR | POLLHUP};
    kel_map_t set;
    kel_map_init(&set, 0);
    for (size_t k = 0; k < 3; ++k) {
        if (!kel_obj_is_type(args[k], &kel_type_tuple) && !kel_obj_is_type(args[k], &kel_type_list)) {
            kel_raise_TypeError(KEL_ERROR_TEXT("select arguments must be lists or tuples"));
        }
        size_t len;
        kel_obj_t *items;
        kel_obj_get_array(args[k], &len, &items);
        // Empty lists add nothing. With all three empty no entry can become ready, and the call
        // just waits for its time-out or a pending interrupt.
        for (size_t i = 0; i < len; ++i) {
            poll_set_add(&set, items[i], masks[k], false);
        }
    }
    size_t counts[3];
    poll_set_poll_until_ready_or_timeout(&set, timeout_ms, counts);
    kel_obj_t lists[3];
    for (size_t k = 0; k < 3; ++k) {
        lists[k] = kel_obj_new_list(0, nullptr);
    }
    // Streams are sorted by the bits they answered, not by the list they came in: an answer of 17
    // (1 | 16) puts the stream in the first and third results. After a time-out every revents is 0
    // and the three lists stay empty.
    for (size_t i = 0; i < set.alloc; ++i) {
        kel_map_elem_t *e = &set.table[i];
        if (!slot_is_filled(e)) {
            continue;
        }
        poll_obj_t *p = KEL_OBJ_TO_PTR<poll_obj_t>(e->value);
        if (p->revents & POLLIN) {
            kel_obj_list_append(lists[0], p->obj);
        }
        if (p->revents & POLLOUT) {
            kel_obj_list_append(lists[1], p->obj);
        }
        if (p->revents & ~(POLLIN | POLLOUT)) {
            kel_obj_list_append(lists[2], p->obj);
        }
        // Keeps background work going between entries while a large set is gathered.
        background_callback_run_all();
    }
    kel_map_deinit(&set);
    return kel_obj_new_tuple(3, lists);
}
// At least three arguments are guaranteed, so select_select reads args[0] to args[2] unchecked and
// tests only for the fourth.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(select_select_obj, 3, 4, select_select);

// ---------------------------------------------------------------------------
// Poll objects.
// ---------------------------------------------------------------------------

kel_obj_poll_t *poll_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_poll_t>(o);
}

// Registering a stream again replaces its mask instead of adding to it. Without a mask it is 1 | 4
// = 5.
kel_obj_t poll_register(size_t n_args, const kel_obj_t *args) {
    kel_uint_t mask = n_args > 2 ? (kel_uint_t)kel_obj_get_int(args[2]) : (POLLIN | POLLOUT);
    poll_set_add(&poll_of(args[0])->poll_set, args[1], mask, true);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_register_obj, 2, 3, poll_register);

kel_obj_t poll_unregister(kel_obj_t self_in, kel_obj_t obj) {
    // The result is not looked at, so an object that is not in the set raises nothing here.
    kel_map_lookup(&poll_of(self_in)->poll_set, kel_obj_id(obj), KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(poll_unregister_obj, poll_unregister);

kel_obj_t poll_modify(kel_obj_t self_in, kel_obj_t obj, kel_obj_t eventmask) {
    // A plain lookup, which must not add: an unknown object is reported as an OSError instead of
    // gaining an entry without a record.
    kel_map_elem_t *e = kel_map_lookup(&poll_of(self_in)->poll_set, kel_obj_id(obj), KEL_MAP_LOOKUP);
    if (e == nullptr) {
        kel_raise_OSError(KEL_ENOENT);
    }
    KEL_OBJ_TO_PTR<poll_obj_t>(e->value)->events = (kel_uint_t)kel_obj_get_int(eventmask);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(poll_modify_obj, poll_modify);

// Polls with the time-out args[1] and remembers flags args[2]; returns the
// number of ready entries.
size_t poll_poll_internal(size_t n_args, const kel_obj_t *args) {
    kel_obj_poll_t *self = poll_of(args[0]);
    // Set anew by every call, so a flag given to one ipoll() does not linger into the next.
    self->flags = n_args > 2 ? (kel_uint_t)kel_obj_get_int(args[2]) : 0;
    return poll_set_poll_until_ready_or_timeout(&self->poll_set, timeout_ms_arg(n_args, args, 1), nullptr);
}

kel_obj_t poll_poll(size_t n_args, const kel_obj_t *args) {
    kel_obj_poll_t *self = poll_of(args[0]);
    size_t n_ready = poll_poll_internal(n_args, args);
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    // n_ready counts down to end the walk at the last ready entry; after a time-out it is 0 and
    // the table is not walked at all.
    for (size_t i = 0; i < self->poll_set.alloc && n_ready > 0; ++i) {
        kel_map_elem_t *e = &self->poll_set.table[i];
        if (!slot_is_filled(e)) {
            continue;
        }
        poll_obj_t *p = KEL_OBJ_TO_PTR<poll_obj_t>(e->value);
        if (p->revents != 0) {
            // A new tuple for each entry, since the list holds them all at once; the shared one of
            // ipoll() would not do here.
            kel_obj_t pair[2] = {p->obj, KEL_OBJ_NEW_SMALL_INT((kel_int_t)p->revents)};
            kel_obj_list_append(list, kel_obj_new_tuple(2, pair));
            --n_ready;
        }
    }
    return list;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_poll_obj, 1, 3, poll_poll);

kel_obj_t poll_ipoll(size_t n_args, const kel_obj_t *args) {
    kel_obj_poll_t *self = poll_of(args[0]);
    if (self->ret_tuple == KEL_OBJ_NULL) {
        kel_obj_t none2[2] = {kel_const_none, kel_const_none};
        self->ret_tuple = kel_obj_new_tuple(2, none2);
    }
    size_t n_ready = poll_poll_internal(n_args, args);
    // Clamped because the counter has 16 bits: 70000 would otherwise wrap to 4464.
    self->iter_cnt = (uint16_t)(n_ready > 0xffff ? 0xffff : n_ready);
    self->iter_idx = 0;
    return args[0];
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_ipoll_obj, 1, 3, poll_ipoll);

// ipoll's iteration: each ready entry in turn, as the one reused 2-tuple.
kel_obj_t poll_iternext(kel_obj_t self_in) {
    kel_obj_poll_t *self = poll_of(self_in);
    // Also the state of a new poll object, so iterating before any ipoll() ends at once.
    if (self->iter_cnt == 0) {
        return KEL_OBJ_STOP_ITERATION;
    }
    for (size_t i = self->iter_idx; i < self->poll_set.alloc; ++i) {
        kel_map_elem_t *e = &self->poll_set.table[i];
        if (!slot_is_filled(e)) {
            continue;
        }
        poll_obj_t *p = KEL_OBJ_TO_PTR<poll_obj_t>(e->value);
        if (p->revents == 0) {
            continue;
        }
        // The next call resumes behind this slot: an entry found in slot 3 makes it start at 4.
        self->iter_idx = (uint16_t)(i + 1);
        --self->iter_cnt;
        kel_obj_t *items;
        kel_obj_get_array_fixed_n(self->ret_tuple, 2, &items);
        // Overwrites what the previous step returned, so a caller that wants to keep a pair must
        // copy its items before going on.
        items[0] = p->obj;
        items[1] = KEL_OBJ_NEW_SMALL_INT((kel_int_t)p->revents);
        // The entry stays in the set with an empty mask; a new mask from modify() or from
        // registering it again arms it once more.
        if (self->flags & 1) {
            p->events = 0; // one-shot: fires again only after modify()
        }
        return self->ret_tuple;
    }
    // Dropping the remaining count makes further calls stop at the test above without scanning the
    // table again.
    self->iter_cnt = 0; // entries unregistered meanwhile
    return KEL_OBJ_STOP_ITERATION;
}

constexpr kel_rom_map_elem_t poll_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_register), KEL_ROM_PTR(&poll_register_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unregister), KEL_ROM_PTR(&poll_unregister_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_modify), KEL_ROM_PTR(&poll_modify_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_poll), KEL_ROM_PTR(&poll_poll_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ipoll), KEL_ROM_PTR(&poll_ipoll_obj)},
};
KEL_DEFINE_CONST_DICT(poll_locals_dict, poll_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(poll_type, KEL_QSTR_poll, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, poll_iternext,
    locals_dict, &poll_locals_dict);

kel_obj_t select_poll(void) {
    kel_obj_poll_t *p = kel_obj_malloc(kel_obj_poll_t, &poll_type);
    kel_map_init(&p->poll_set, 0);
    p->iter_cnt = 0;
    p->iter_idx = 0;
    p->flags = 0;
    p->ret_tuple = KEL_OBJ_NULL;
    return KEL_OBJ_FROM_PTR(p);
}
KEL_DEFINE_CONST_FUN_OBJ_0(select_poll_obj, select_poll);

constexpr kel_rom_map_elem_t select_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_select)},
    {KEL_ROM_QSTR(KEL_QSTR_select), KEL_ROM_PTR(&select_select_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_poll), KEL_ROM_PTR(&select_poll_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_POLLIN), KEL_ROM_INT(POLLIN)},
    {KEL_ROM_QSTR(KEL_QSTR_POLLOUT), KEL_ROM_INT(POLLOUT)},
    {KEL_ROM_QSTR(KEL_QSTR_POLLERR), KEL_ROM_INT(POLLERR)},
    {KEL_ROM_QSTR(KEL_QSTR_POLLHUP), KEL_ROM_INT(POLLHUP)},
};

} // namespace

KEL_DEFINE_CONST_DICT(select_module_globals, select_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_select, select_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_select, kel_module_select, KEL_MODULE_EXTENSIBLE);
