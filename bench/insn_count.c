/* SPDX-License-Identifier: MIT */
/*
 * insn_count.c - a TCG plugin for qemu-arm (QEMU 7.2) that counts the guest
 * instructions a program executes and prints the total when it exits:
 *
 *   qemu-arm -plugin ./libinsn_count.so -d plugin PROGRAM ...
 *   -> "insns: 123456" on standard error
 *
 * Every translated block adds its number of instructions to one counter
 * each time it runs. bench/run.sh counts N and 2N reads and divides the
 * difference by N, as it does with callgrind, so that start-up drops out.
 *
 * Debian ships no qemu-plugin.h, so the few calls of the plugin interface
 * (version 1, stable since QEMU 4.2) that this needs are declared here.
 */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct qemu_info_t qemu_info_t;  /* only passed through */
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op, void *ptr,
                                              uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_outs(const char *string);

#define PLUGIN_EXPORT __attribute__((visibility("default")))

PLUGIN_EXPORT int qemu_plugin_version = 1;

/* The benchmark runs on one thread, so one counter without atomics. */
static uint64_t s_uiInsns;

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &s_uiInsns, qemu_plugin_tb_n_insns(tb));
}

static void OnExit(qemu_plugin_id_t id, void *userdata)
{
    char szLine[64];
    (void)id;
    (void)userdata;
    snprintf(szLine, sizeof szLine, "insns: %" PRIu64 "\n", s_uiInsns);
    qemu_plugin_outs(szLine);
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    (void)info;
    (void)argc;
    (void)argv;
    qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
    qemu_plugin_register_atexit_cb(id, OnExit, NULL);
    return 0;
}
