// The board's device tree as the firmware sees it: node labels and chosen
// nodes of the Raspberry Pi Pico 2 (RP2350A) image.
//
//   gpio0            GPIO0-GPIO29 (LED on GPIO25)
//   i2c0, i2c1       I2C controllers
//   spi0, spi1       SPI controllers
//   uart0, uart1     UARTs
//   cdc_acm_uart0    the serial console (chosen zephyr,console)
//   cdc_acm_uart1    the second USB serial channel (CDC-ACM unit 1)
//   qmi              QSPI flash controller, 4 MiB flash (chosen zephyr,flash-controller)
#pragma once

#define DT_NODELABEL(label) DT_N_NODELABEL_##label
#define DT_CHOSEN(prop) DT_CHOSEN_##prop
#define DT_ALIAS(alias) DT_N_ALIAS_##alias

#define DT_N_NODELABEL_gpio0 DT_N_gpio0
#define DT_N_NODELABEL_i2c0 DT_N_i2c0
#define DT_N_NODELABEL_i2c1 DT_N_i2c1
#define DT_N_NODELABEL_spi0 DT_N_spi0
#define DT_N_NODELABEL_spi1 DT_N_spi1
#define DT_N_NODELABEL_uart0 DT_N_uart0
#define DT_N_NODELABEL_uart1 DT_N_uart1
#define DT_N_NODELABEL_cdc_acm_uart0 DT_N_cdc_acm_uart0
#define DT_N_NODELABEL_cdc_acm_uart1 DT_N_cdc_acm_uart1
#define DT_N_NODELABEL_qmi DT_N_qmi

#define DT_CHOSEN_zephyr_console DT_N_cdc_acm_uart0
#define DT_CHOSEN_zephyr_shell_uart DT_N_cdc_acm_uart0
#define DT_CHOSEN_zephyr_flash_controller DT_N_qmi

#define DT_N_ALIAS_led0 DT_N_gpio0

#define DT_HAS_CHOSEN(prop) 1
#define DT_NODE_EXISTS(node_id) 1
#define DT_NODE_HAS_STATUS(node_id, status) 1
