// Ids of the document password dialog, shared by its template and the code.
#pragma once

#define IDD_DIALOG_GET_PASSWORD 130
#define IDC_GET_PASSWORD_EDIT 1007
#define IDC_GET_PASSWORD_LABEL 1008
