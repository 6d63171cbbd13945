/* SPDX-License-Identifier: MIT */
/*
 * empty_main.c - a program that does nothing: built once needing expat
 * and once needing libtavrelonix-edit too, so that the difference of their
 * instructions is what loading that library costs a process
 * (query_bench.py states it beside the tools' figures).
 */
int main(void)
{
    return 0;
}
