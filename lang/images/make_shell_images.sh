#!/bin/sh
# Draws the task list's and main view's bitmaps (run from this folder; the
# BMPs are kept). Magenta (the top-left pixel) is the transparent colour of
# the 16 x 16 marks; the row strip's background is black (its mask colour).
set -e
M='#FF00FF'
mark() { convert -size 16x16 xc:"$M" +antialias "$@" -type TrueColor BMP3:"$OUT"; }
# The trigger marks and the encryption mark.
OUT=TriggerTimeRange.bmp mark -fill '#2E7D32' -draw 'rectangle 2,3 13,12' -fill white -draw 'rectangle 4,5 7,10' -draw 'rectangle 9,5 11,10'
OUT=TriggerProgramStart.bmp mark -fill '#1565C0' -draw 'polygon 4,2 13,8 4,14'
OUT=TriggerDevice.bmp mark -fill '#6D4C41' -draw 'rectangle 5,1 10,5' -fill '#455A64' -draw 'rectangle 3,5 12,14' -fill white -draw 'rectangle 6,2 6,3' -draw 'rectangle 9,2 9,3'
OUT=TriggerService.bmp mark -fill '#546E7A' -draw 'circle 8,8 8,1' -fill "$M" -draw 'circle 8,8 8,5' -fill '#546E7A' -draw 'rectangle 7,0 8,15' -draw 'rectangle 0,7 15,8' -fill "$M" -draw 'circle 8,8 8,6'
OUT=TriggerMonitor.bmp mark -fill '#00838F' -draw 'ellipse 8,8 7,4 0,360' -fill white -draw 'circle 8,8 8,5' -fill '#004D40' -draw 'circle 8,8 8,7'
OUT=TriggerTimer.bmp mark -fill '#EF6C00' -draw 'circle 8,8 8,1' -fill white -draw 'circle 8,8 8,3' -stroke '#3E2723' -strokewidth 1.5 -draw 'line 8,8 8,4' -draw 'line 8,8 11,9'
OUT=Encrypted.bmp mark -fill none -stroke '#8D6E63' -strokewidth 2 -draw 'arc 4,1 11,10 180,360' -draw 'line 4,5 4,7' -draw 'line 11,5 11,7' -stroke none -fill '#F9A825' -draw 'rectangle 2,7 13,14' -fill '#5D4037' -draw 'rectangle 7,9 8,12'
# The shut-down bar's pictures, 24 x 24.
convert -size 24x24 xc:"$M" +antialias -fill none -stroke '#C62828' -strokewidth 3 -draw 'arc 3,4 21,22 300,600' -draw 'line 12,2 12,11' -type TrueColor BMP3:PowerOff.bmp
convert -size 24x24 xc:"$M" +antialias -fill none -stroke '#C62828' -strokewidth 3 -draw 'arc 3,4 21,22 300,600' -draw 'line 12,2 12,11' -stroke none -fill '#FBC02D' -draw 'polygon 14,13 23,13 18,23' -fill black -draw 'rectangle 18,15 18,19' -type TrueColor BMP3:PowerOffForce.bmp
# The tab images, 4 of 16 x 16: task list, service, running, search result.
convert -size 64x16 xc:"$M" +antialias \
  -fill '#1565C0' -draw 'rectangle 2,3 13,4' -draw 'rectangle 2,7 13,8' -draw 'rectangle 2,11 13,12' \
  -fill '#546E7A' -draw 'circle 24,8 24,2' -fill "$M" -draw 'circle 24,8 24,5' \
  -fill '#2E7D32' -draw 'polygon 36,2 45,8 36,14' \
  -fill none -stroke '#6A1B9A' -strokewidth 2 -draw 'circle 54,7 54,3' -draw 'line 57,10 61,14' \
  -type TrueColor BMP3:TabImages.bmp
# The row strip: three images of 16 x 60, side 1 to side 2 (down), side 2
# to side 1 (up), both ways.
convert -size 48x60 xc:black +antialias -fill '#43A047' \
  -draw 'rectangle 6,10 9,40' -draw 'polygon 1,38 14,38 7.5,50' \
  -fill '#1E88E5' -draw 'rectangle 22,20 25,50' -draw 'polygon 17,22 30,22 23.5,10' \
  -fill '#FB8C00' -draw 'rectangle 38,20 41,40' -draw 'polygon 33,22 46,22 39.5,10' -draw 'polygon 33,38 46,38 39.5,50' \
  -type TrueColor BMP3:RowDirections.bmp
