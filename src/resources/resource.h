// Identifiers of the plug-in's resources, shared by sonivane.rc and the code that uses them.
#pragma once

#define IDD_FILE_INFO 101

// File information dialog controls. IDC_WIPE and IDC_SAVE reuse the button ids 3 and 2, and
// IDC_CLOSE 8, so a host that sends those ids finds the same commands.
#define IDC_SAVE 2
#define IDC_WIPE 3
#define IDC_CLOSE 8
#define IDC_ARTIST 1001
#define IDC_TITLE 1002
#define IDC_ALBUM 1003
#define IDC_COMMENT 1004
#define IDC_GENRE 1006
#define IDC_YEAR 1007
#define IDC_FILE_NAME 1008
#define IDC_DETAILS 1010
#define IDC_STATUS 1011
#define IDC_ALBUM_ARTIST 1012
#define IDC_TRACK 1013
#define IDC_COVER 1014
#define IDC_TAG_GROUP 2001
#define IDC_ARTIST_LABEL 2002
#define IDC_TITLE_LABEL 2003
#define IDC_ALBUM_LABEL 2004
#define IDC_COMMENT_LABEL 2005
#define IDC_YEAR_GENRE_LABEL 2006
#define IDC_ALBUM_ARTIST_LABEL 2007
#define IDC_TRACK_LABEL 2008
#define IDC_NONE (-1)
