/*
 * The C interface driven from C11, against kessa_bridge.h alone. One case per run:
 *   c_interface_test references|callbacks|poison|reentry|no-table|threads|calls
 */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>
#include <unistd.h>

#include "kessa_bridge.h"

/* The do-while wrapper makes the macro a single statement, so it can stand unbraced between if and
   else, as in case_poison. Unlike assert it is not switched off by NDEBUG, and cond is evaluated
   exactly once, so calls with side effects such as thrd_create and mkdtemp may go inside it. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            exit(1);                                                             \
        }                                                                        \
    } while (0)

/* Static storage zeroes this, giving code 0 and an empty error buffer. Statuses are copied from it
   before a call, so a code or error buffer left by an earlier call cannot be taken for the new
   result. */
static const ForeignCallStatus kFresh;

/* ---- buffers ---- */

static ForeignBuffer bytes_buffer(const void* data, int32_t len) {
    /* Making a buffer is itself a bridge call with its own status, separate from the status of the
       call that the buffer is meant for. */
    ForeignCallStatus st = kFresh;
    ForeignBytes bytes = {len, (const uint8_t*)data};
    ForeignBuffer buf = ffi_kessa_bridge_foreignbuffer_from_bytes(bytes, &st);
    CHECK(st.code == 0);
    return buf;
}

/* The length excludes the terminating NUL, so text("up") is a buffer of two bytes. */
static ForeignBuffer text(const char* s) { return bytes_buffer(s, (int32_t)strlen(s)); }

/* Used for buffers the test ends up owning: results, error buffers and callback arguments. Buffers
   passed as arguments to a bridge method are not given back here, because that call takes them
   over; freeing them as well would be a double free. */
static void give_back(ForeignBuffer buf) {
    ForeignCallStatus st = kFresh;
    ffi_kessa_bridge_foreignbuffer_free(buf, &st);
    CHECK(st.code == 0);
}

/* The buffer's bytes as a NUL-terminated copy; the buffer is handed back. */
static char* take_text(ForeignBuffer buf) {
    /* The extra byte holds the terminator, so an empty buffer yields "" and not NULL. The caller
       frees the copy with free, while the buffer itself goes back through the bridge. */
    char* out = malloc(buf.len + 1);
    CHECK(out != NULL);
    /* An empty buffer may carry a null data pointer, which memcpy must not be given even for zero
       bytes. */
    if (buf.len > 0) memcpy(out, buf.data, buf.len);
    out[buf.len] = '\0';
    give_back(buf);
    return out;
}

/* Integers in encoded values are big-endian. Each byte is widened to uint32_t before shifting,
   since shifting a promoted int of 0x80 or more left by 24 would overflow. The bytes 00 00 01 02
   give 258. */
static int32_t read_i32(const uint8_t* p) {
    return (int32_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3]);
}

/* The first field (a text) of an encoded record, e.g. the id of a WorkspaceInfo. */
static char* first_text_field(ForeignBuffer buf) {
    CHECK(buf.len >= 4);
    int32_t n = read_i32(buf.data);
    /* The sign has to be tested first. A length of -2 cast to uint64_t and increased by 4 wraps
       round to 2, which would pass the upper bound on its own. */
    CHECK(n >= 0 && (uint64_t)n + 4 <= buf.len);
    char* out = malloc((size_t)n + 1);
    CHECK(out != NULL);
    /* The text starts after its four length bytes: 00 00 00 02 61 62 gives n = 2 and the result
       "ab". Fields after it are ignored, and the buffer is only returned once the copy is done. */
    memcpy(out, buf.data + 4, (size_t)n);
    out[n] = '\0';
    give_back(buf);
    return out;
}

/* Encodes an enum argument as its four-byte big-endian index without checking the range, so cases
   can also send an index that the core refuses: 2 is accepted in case_callbacks, 3 fails to
   convert in case_references. */
static ForeignBuffer orientation(int32_t index) {
    uint8_t b[4] = {(uint8_t)(index >> 24), (uint8_t)(index >> 16), (uint8_t)(index >> 8), (uint8_t)index};
    return bytes_buffer(b, 4);
}

/* ---- the facade ---- */

static void* facade;

static void* make_facade(void) {
    /* The constructor's argument is an encoded optional, and a single zero byte is the tag for an
       absent value. */
    uint8_t absent = 0;
    ForeignCallStatus st = kFresh;
    void* ptr = kessa_bridge_fn_constructor_kessabridge_new(bytes_buffer(&absent, 1), &st);
    CHECK(st.code == 0 && ptr != NULL);
    return ptr;
}

static void* ref(void) {
    ForeignCallStatus st = kFresh;
    void* p = kessa_bridge_fn_clone_kessabridge(facade, &st);
    /* A clone is the same address with one more reference counted, not a second object. Each
       result must therefore be used up exactly once, by a method call or by drop. */
    CHECK(st.code == 0 && p == facade);
    return p;
}

static void drop(void* p) {
    ForeignCallStatus st = kFresh;
    kessa_bridge_fn_free_kessabridge(p, &st);
    CHECK(st.code == 0);
}

/* Creates a workspace and returns its id. */
static char* create(const char* title) {
    ForeignCallStatus st = kFresh;
    /* Three things are handed over here: a fresh reference and two text buffers. That leaves only
       the returned record to release, which first_text_field does after copying the id out. */
    ForeignBuffer info = kessa_bridge_fn_method_kessabridge_create_workspace(ref(), text(title), text("/tmp"), &st);
    CHECK(st.code == 0);
    return first_text_field(info);
}

/* ---- the callback table: it records what the core reports ---- */

enum { kMaxEvents = 64 };
/* Filled by record in order of arrival. The lock guards this array, the counter and the release
   counts, since in case_threads callbacks can arrive from several workers at once. */
static struct {
    char name[32];
    uint64_t handle;
    char text[128];
} events[kMaxEvents];
static int event_count;
static int releases[16];
static mtx_t events_lock;
static int fail_with_code; /* what workspace_list_changed answers: 0, 1 or 2 */
static int call_back_into_facade;
/* Result of the nested call made inside on_workspace_changed, kept so that case_reentry can
   examine it after the outer call has returned. */
static ForeignCallStatus reentry_status;
static char* reentry_message;

static void record(const char* name, uint64_t handle, ForeignBuffer arg) {
    mtx_lock(&events_lock);
    /* Events past the 64th are dropped without an error, so case_threads can raise thousands of
       them without overrunning the array. Cases that check event_count must stay below this limit. */
    if (event_count < kMaxEvents) {
        snprintf(events[event_count].name, sizeof events[0].name, "%s", name);
        events[event_count].handle = handle;
        events[event_count].text[0] = '\0';
        if (arg.len > 0) {
            /* Long texts are cut to 127 bytes, which leaves room for the terminator in the
               128-byte field. */
            size_t n = arg.len < sizeof events[0].text - 1 ? (size_t)arg.len : sizeof events[0].text - 1;
            memcpy(events[event_count].text, arg.data, n);
            events[event_count].text[n] = '\0';
        }
        ++event_count;
    }
    mtx_unlock(&events_lock);
}

static void on_workspace_changed(uint64_t handle, ForeignBuffer active_id, void* out_return, ForeignCallStatus* st) {
    (void)out_return;
    (void)st;
    record("workspace_changed", handle, active_id);
    /* The callback owns its argument, so it must return the buffer, but only after record has
       copied the text. */
    give_back(active_id);
    if (call_back_into_facade) {
        reentry_status = kFresh;
        /* Runs while the core is still inside the outer call on the same thread. The nested call
           has a status of its own and st stays untouched, so its refusal does not make this
           callback fail and create still succeeds. */
        ForeignBuffer list = kessa_bridge_fn_method_kessabridge_list_workspaces(ref(), &reentry_status);
        CHECK(list.data == NULL && list.len == 0);
        /* The message is taken only for code 2, where the error buffer is plain text. It is stored
           instead of printed because case_reentry compares and frees it. */
        if (reentry_status.code == 2) reentry_message = take_text(reentry_status.error_buf);
    }
}

static void on_workspace_list_changed(uint64_t handle, void* out_return, ForeignCallStatus* st) {
    (void)out_return;
    ForeignBuffer none = {0, 0, NULL};
    record("workspace_list_changed", handle, none);
    if (fail_with_code != 0) {
        st->code = (int8_t)fail_with_code;
        /* The error buffer passes to the core together with the code, so the callback does not
           give it back. */
        st->error_buf = text("boom");
    }
}

static void on_notification_received(uint64_t h, ForeignBuffer a, ForeignBuffer b, ForeignBuffer c, void* r,
                                     ForeignCallStatus* st) {
    (void)h, (void)r, (void)st;
    give_back(a), give_back(b), give_back(c);
}

static void on_agent_status_changed(uint64_t h, ForeignBuffer a, int8_t f, void* r, ForeignCallStatus* st) {
    (void)h, (void)f, (void)r, (void)st;
    give_back(a);
}

static void on_queue_entry_completed(uint64_t h, ForeignBuffer a, int8_t f, void* r, ForeignCallStatus* st) {
    (void)h, (void)f, (void)r, (void)st;
    give_back(a);
}

static void on_pane_layout_changed(uint64_t handle, ForeignBuffer workspace_id, void* r, ForeignCallStatus* st) {
    (void)r, (void)st;
    record("pane_layout_changed", handle, workspace_id);
    give_back(workspace_id);
}

static void on_config_changed(uint64_t h, void* r, ForeignCallStatus* st) { (void)h, (void)r, (void)st; }

static void on_release(uint64_t handle) {
    mtx_lock(&events_lock);
    /* Handles of 16 and above are ignored to stay within the array. Counting instead of setting a
       flag lets the cases tell a single release from a double one. */
    if (handle < 16) ++releases[handle];
    mtx_unlock(&events_lock);
}

/* The initialisers are positional, so they must follow the slot order of UiCallbackVTable, with
   release last. Several entries share a signature, so the compiler would not notice two of them
   swapped. */
static const UiCallbackVTable table = {
    on_workspace_changed,     on_workspace_list_changed, on_notification_received, on_agent_status_changed,
    on_queue_entry_completed, on_pane_layout_changed,    on_config_changed,        on_release,
};

static void set_callback(uint64_t handle) {
    ForeignCallStatus st = kFresh;
    kessa_bridge_fn_method_kessabridge_set_ui_callback(ref(), handle, &st);
    CHECK(st.code == 0);
}

static int released(uint64_t handle) {
    mtx_lock(&events_lock);
    /* The count is copied under the lock and returned after unlocking, so callers never hold
       events_lock during a bridge call that might enter a callback needing it. */
    int n = releases[handle];
    mtx_unlock(&events_lock);
    return n;
}

/* Status code and message (code 2) or encoded error text (code 1) of a failed call. */
static char* failure_text(ForeignCallStatus st) {
    if (st.code == 2) return take_text(st.error_buf);
    CHECK(st.code == 1 && st.error_buf.len >= 8);
    int32_t n = read_i32(st.error_buf.data + 4);
    /* The 16 spare bytes cover an index of up to 11 characters, the colon and the terminator. */
    char* out = malloc((size_t)n + 16);
    CHECK(out != NULL);
    snprintf(out, (size_t)n + 16, "%d:%.*s", read_i32(st.error_buf.data), n, (const char*)st.error_buf.data + 8);
    give_back(st.error_buf);
    return out;
}

/* ---- cases ---- */

/* Every call consumes exactly the reference it was given, whatever its outcome: after many calls
   the facade still lives, and the one free of the constructor's reference destroys it. */
static void case_references(void) {
    kessa_bridge_fn_init_callback_vtable_uicallback(&table);
    facade = make_facade();
    set_callback(1);
    free(create("w"));
    for (int i = 0; i < 200; ++i) {
        ForeignCallStatus st = kFresh;
        give_back(kessa_bridge_fn_method_kessabridge_list_workspaces(ref(), &st)); /* success */
        CHECK(st.code == 0);
        st = kFresh;
        kessa_bridge_fn_method_kessabridge_focus_direction(ref(), text("up"), &st); /* BridgeError */
        CHECK(st.code == 1);
        /* A failed call leaves an error buffer that belongs to the caller, so it has to be
           returned before st is reset, or the pointer to it is lost. */
        give_back(st.error_buf);
        st = kFresh;
        kessa_bridge_fn_method_kessabridge_split_terminal(ref(), orientation(3), &st); /* conversion */
        CHECK(st.code == 2);
        give_back(st.error_buf);
    }
    void* extra[10];
    for (int i = 0; i < 10; ++i) extra[i] = ref();
    for (int i = 0; i < 10; ++i) drop(extra[i]);
    /* Six hundred calls and ten clone-and-drop pairs must cancel out, leaving the constructor's
       reference. A call that freed one too many would already have released handle 1; one that
       kept a reference would make the check after the last drop fail. */
    CHECK(released(1) == 0);
    drop(facade);
    CHECK(released(1) == 1);
}

static void case_callbacks(void) {
    kessa_bridge_fn_init_callback_vtable_uicallback(&table);
    facade = make_facade();
    set_callback(1);
    char* id = create("w");
    /* Creating a workspace reports the list change first and the active workspace second, and both
       arrive before the call returns, so no waiting is needed. */
    CHECK(event_count == 2);
    CHECK(strcmp(events[0].name, "workspace_list_changed") == 0 && events[0].handle == 1);
    CHECK(strcmp(events[1].name, "workspace_changed") == 0 && events[1].handle == 1);
    CHECK(strcmp(events[1].text, id) == 0);

    /* A second registration releases the first handle once; later callbacks reach the new one. */
    set_callback(2);
    CHECK(released(1) == 1 && released(2) == 0);
    ForeignCallStatus st = kFresh;
    give_back(kessa_bridge_fn_method_kessabridge_split_terminal(ref(), orientation(2), &st));
    CHECK(st.code == 0);
    CHECK(event_count == 3 && strcmp(events[2].name, "pane_layout_changed") == 0 && events[2].handle == 2);
    CHECK(strcmp(events[2].text, id) == 0);
    free(id);

    drop(facade);
    /* Destroying the facade releases only the callback it still holds. Handle 1 stays at one
       release because its replacement already released it. */
    CHECK(released(1) == 1 && released(2) == 1);
}

static void expect_poisoned(void) {
    ForeignCallStatus st = kFresh;
    /* This method reports the lock failure as an encoded error, status 1 with index 8, whereas
       list_workspaces below reports it as status 2 with the bare message. Both also return zeroed
       results. */
    int8_t found = kessa_bridge_fn_method_kessabridge_select_workspace(
        ref(), text("00000000-0000-4000-8000-000000000000"), &st);
    CHECK(found == 0);
    char* message = failure_text(st);
    CHECK(strcmp(message, "8:Internal error: poisoned lock: another task failed inside") == 0);
    free(message);

    st = kFresh;
    ForeignBuffer list = kessa_bridge_fn_method_kessabridge_list_workspaces(ref(), &st);
    CHECK(list.capacity == 0 && list.len == 0 && list.data == NULL);
    CHECK(st.code == 2);
    message = take_text(st.error_buf);
    CHECK(strcmp(message, "poisoned lock: another task failed inside") == 0);
    free(message);
}

/* A callback that fails leaves the facade's lock poisoned. argv: "2" for status 2, "1" for 1. */
static void case_poison(int code) {
    kessa_bridge_fn_init_callback_vtable_uicallback(&table);
    facade = make_facade();
    set_callback(1);
    /* Set before the workspace is created, because workspace_list_changed is the first callback
       that call makes. For code 2 the reason text reaches the final message; for code 1 the
       message is fixed and "boom" does not appear. */
    fail_with_code = code;
    ForeignCallStatus st = kFresh;
    ForeignBuffer info = kessa_bridge_fn_method_kessabridge_create_workspace(ref(), text("w"), text("/tmp"), &st);
    CHECK(info.data == NULL && st.code == 2);
    char* message = take_text(st.error_buf);
    if (code == 2)
        CHECK(strcmp(message, "Callback interface failure: UnexpectedCallbackError { reason: \"boom\" }") == 0);
    else
        CHECK(strcmp(message, "Callback interface method returned unexpected error") == 0);
    free(message);
    expect_poisoned();

    /* On a poisoned lock a new callback is released at once and the old one stays. */
    set_callback(2);
    CHECK(released(2) == 1 && released(1) == 0);
    drop(facade);
    CHECK(released(1) == 1);
}

/* A callback calling its own facade back fails with status 2 instead of waiting for itself. */
static void case_reentry(void) {
    kessa_bridge_fn_init_callback_vtable_uicallback(&table);
    facade = make_facade();
    set_callback(1);
    call_back_into_facade = 1;
    free(create("w"));
    CHECK(reentry_status.code == 2 && reentry_message != NULL);
    CHECK(strcmp(reentry_message,
                 "a UiCallback called its facade back while the facade's lock is held by the same thread") == 0);
    free(reentry_message);
    /* The facade is not poisoned by the refused call. */
    call_back_into_facade = 0;
    /* This create would fail its own status check if the refused nested call had left the lock
       poisoned. */
    free(create("v"));
    drop(facade);
}

/* set_ui_callback and a callback before any table was registered. */
static void case_no_table(void) {
    facade = make_facade();
    /* Registering a handle succeeds without a table. The failure comes only when creating a
       workspace needs to call back, and it poisons the lock just as a failing callback does. */
    set_callback(1);
    ForeignCallStatus st = kFresh;
    kessa_bridge_fn_method_kessabridge_create_workspace(ref(), text("w"), text("/tmp"), &st);
    CHECK(st.code == 2);
    char* message = take_text(st.error_buf);
    CHECK(strcmp(message, "Foreign callback table pointer has not been set") == 0);
    free(message);
    expect_poisoned();
    drop(facade);
}

enum { kThreads = 8, kCallsPerThread = 300 };

static int worker(void* arg) {
    (void)arg;
    for (int i = 0; i < kCallsPerThread; ++i) {
        ForeignCallStatus st = kFresh;
        char* id = create("t");
        /* The id comes from this thread's own create, so it must be found however the other
           workers' calls interleave. The call consumes the buffer made by text, not the malloc'd
           id, which is freed separately. */
        int8_t found = kessa_bridge_fn_method_kessabridge_select_workspace(ref(), text(id), &st);
        CHECK(st.code == 0 && found == 1);
        free(id);
        st = kFresh;
        give_back(kessa_bridge_fn_method_kessabridge_list_panels(ref(), &st));
        CHECK(st.code == 0);
        st = kFresh;
        give_back(kessa_bridge_fn_method_kessabridge_config_font_family(ref(), &st));
        CHECK(st.code == 0);
    }
    return 0;
}

static void case_threads(void) {
    kessa_bridge_fn_init_callback_vtable_uicallback(&table);
    facade = make_facade();
    set_callback(3);
    thrd_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) CHECK(thrd_create(&threads[i], worker, NULL) == thrd_success);
    for (int i = 0; i < kThreads; ++i) CHECK(thrd_join(threads[i], NULL) == thrd_success);
    ForeignCallStatus st = kFresh;
    ForeignBuffer list = kessa_bridge_fn_method_kessabridge_list_workspaces(ref(), &st);
    /* An encoded list begins with its item count, here 8 * 300 = 2400. A lower number would mean
       that concurrent creates had lost a workspace. Joining first ensures that the workers have
       finished. */
    CHECK(st.code == 0 && read_i32(list.data) == kThreads * kCallsPerThread);
    give_back(list);
    CHECK(released(3) == 0);
    drop(facade);
    CHECK(released(3) == 1);
}

/* 10,000 calls of every outcome, for the leak checker. */
static void case_calls(void) {
    kessa_bridge_fn_init_callback_vtable_uicallback(&table);
    facade = make_facade();
    set_callback(1);
    free(create("w"));
    /* Four bridge methods per round give 2500 * 4 = 10,000 calls, not counting clones and buffer
       helpers. Each result or error buffer is returned within its round, so memory does not grow
       with the count. */
    for (int i = 0; i < 2500; ++i) {
        ForeignCallStatus st = kFresh;
        give_back(kessa_bridge_fn_method_kessabridge_list_workspaces(ref(), &st));
        st = kFresh;
        kessa_bridge_fn_method_kessabridge_focus_direction(ref(), text("up"), &st);
        give_back(st.error_buf);
        st = kFresh;
        kessa_bridge_fn_method_kessabridge_split_terminal(ref(), orientation(0), &st);
        give_back(st.error_buf);
        st = kFresh;
        give_back(kessa_bridge_fn_method_kessabridge_config_get(ref(), text("font-family"), &st));
    }
    drop(facade);
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st, (void)flag, (void)ftw;
    /* A nonzero result stops the walk and becomes the return value of nftw, which main turns into
       exit status 1. */
    return remove(path);
}

int main(int argc, char** argv) {
    CHECK(argc == 2);
    /* mkdtemp replaces the six X characters in place, so this must be a writable array and not a
       pointer to a literal. */
    char home[] = "/tmp/kessa-c-test-XXXXXX";
    CHECK(mkdtemp(home) != NULL);
    /* The environment is set before the first bridge call. With both XDG variables unset, their
       conventional defaults lie under HOME and thus inside the temporary directory, away from the
       user's own settings. */
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    CHECK(mtx_init(&events_lock, mtx_plain) == thrd_success);
    CHECK(ffi_kessa_bridge_contract_version() == 26);

    const char* c = argv[1];
    if (strcmp(c, "references") == 0) case_references();
    else if (strcmp(c, "callbacks") == 0) case_callbacks();
    else if (strcmp(c, "poison") == 0) case_poison(2);
    else if (strcmp(c, "poison-code-1") == 0) case_poison(1);
    else if (strcmp(c, "reentry") == 0) case_reentry();
    else if (strcmp(c, "no-table") == 0) case_no_table();
    else if (strcmp(c, "threads") == 0) case_threads();
    else if (strcmp(c, "calls") == 0) case_calls();
    else CHECK(!"unknown case");

    mtx_destroy(&events_lock);
    /* FTW_DEPTH visits a directory after its contents, because remove only deletes empty
       directories. FTW_PHYS keeps the walk from following symbolic links out of the temporary
       directory. */
    return nftw(home, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : 1;
}
